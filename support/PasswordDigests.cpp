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

std::string CommandPasswordDigest(int32_t commandKey, int64_t timestampMs) {
  std::string text = kCommandSalt;
  text += std::to_string(commandKey);
  text += '@';
  text += std::to_string(timestampMs);
  text += '!';
  return Sha256Hex(text);
}

}  // namespace zarn
