// The failure of request handling: an exception carrying a Russian message
// in Windows-1251. The router turns it into the JSON "error" reply (or the
// status reply its route names).
#pragma once

#include <stdexcept>
#include <string>

namespace zarn {

class EGateError : public std::runtime_error {
 public:
  explicit EGateError(const std::string& ansiMessage) : std::runtime_error(ansiMessage) {}
};

[[noreturn]] inline void RaiseError(const std::string& ansiMessage) { throw EGateError(ansiMessage); }

}  // namespace zarn
