// The user digest and the command password digest.
#include "support/PasswordDigests.h"

#include <cstring>

#include "support/Sha256.h"

namespace zarn {

std::string UserDigest(std::string_view password, std::string_view salt) {
  std::string text;
  text.reserve(password.size() + salt.size() + std::strlen(kDigestSeal));
  text.append(password).append(salt).append(kDigestSeal);
  return Sha256Hex(text);
}

bool DigestsEqual(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at; a difference in length
  // counts as a difference.
  std::size_t length = a.size() > b.size() ? a.size() : b.size();
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

std::string CommandPasswordDigest(int32_t commandKey, int64_t timestampMs) {
  std::string text = kCommandSalt;
  text += std::to_string(commandKey);
  text += '@';
  text += std::to_string(timestampMs);
  text += '!';
  return Sha256Hex(text);
}

}  // namespace zarn
