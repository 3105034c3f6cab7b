// The one-time command password: a digest over a fixed salt, the gateway's
// command key and the client's millisecond time stamp, fresh within two
// minutes and never accepted twice (the ring of the last 32 accepted ones).
#pragma once

#include <cstdint>
#include <string>

#include "support/PasswordDigests.h"  // CommandPasswordDigest

namespace zarn {

inline constexpr int kUsedDigestsCount = 32;
inline constexpr int64_t kCommandPasswordWindowSeconds = 120;

// True when the hash is the right, fresh, unused password for the key; an
// accepted hash is remembered. Thread-safe: check and store run under one lock.
bool CheckCommandPassword(const std::string& hash, int64_t timestampMs, int32_t commandKey);

// Clears the ring (tests).
void ResetUsedDigests();

}  // namespace zarn
