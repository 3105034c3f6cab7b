// The two password digests of the gateway: the salted digest of a user's
// password kept in auth.txt, and the one-time command password. The gateway
// checks them, the zarn-passwd tool makes them; both link this one home.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr const char* kDigestSeal = "*#~Lock-Seal~#*";
inline constexpr const char* kCommandSalt = "&Ob-seal%";

// Lower-case hexadecimal SHA-256 of password + salt + kDigestSeal.
std::string UserDigest(std::string_view password, std::string_view salt);

// Compares two digest texts in time that depends only on their lengths, not
// on where they first differ, so that a client cannot learn a digest by
// timing its guesses.
bool DigestsEqual(std::string_view a, std::string_view b);

// 64 lower-case hexadecimal digits of SHA-256(kCommandSalt key "@" timestamp "!").
std::string CommandPasswordDigest(int32_t commandKey, int64_t timestampMs);

}  // namespace zarn
