// The host services tell the service manager through the one sender of
// notification datagrams in support/.
#include "platform/hostkit/HkInternal.h"
#include "support/SdNotify.h"

namespace zarn {

bool HkSdNotify(const std::string& message) { return SdNotify(message); }

}  // namespace zarn
