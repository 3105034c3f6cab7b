// Base64 (RFC 4648) for HTTP Basic credentials and tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

std::string Base64Encode(std::string_view data);
// Standard alphabet; padding optional; white space not allowed. nullopt on
// any other character.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zarn
