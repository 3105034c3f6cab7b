// A strict RFC 8259 syntax check of a UTF-8 JSON text, run before the text is
// handed to the (lenient) document parser, so that a broken database file is
// refused with the line and column of its first fault.
#pragma once

#include <string>
#include <string_view>

namespace zarn::tmsim {

// True when `text` is exactly one JSON value (white space around it allowed)
// in valid UTF-8. Otherwise false, and `error` says where and what, e.g.
// "line 3, column 7: expected ',' or '}'".
bool CheckJsonSyntax(std::string_view text, std::string& error);

}  // namespace zarn::tmsim
