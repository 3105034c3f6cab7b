// Turning the path of a static-file request into a file name below its root
// directory. The path arrives as the request sent it: percent-encoded bytes
// (browsers send UTF-8), which is also how file names are stored on this
// platform, so %XX escapes are decoded before the file is looked up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Decodes the %XX escapes of a request path and checks that it stays below
// its root: nullopt for a bad escape (%00, a pair that is not hexadecimal, a
// '%' too near the end), a NUL or backslash, a ".." segment, or a path that
// does not begin with '/'. '+' is an ordinary character in a path.
std::optional<std::string> DecodeStaticPath(std::string_view rawPath);

// The root directory (which ends with '/') followed by the path (which
// begins with '/'), without doubling the slash.
std::string JoinRootAndPath(std::string_view root, std::string_view path);

}  // namespace zarn
