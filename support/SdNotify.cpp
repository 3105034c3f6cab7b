// NOTIFY_SOCKET is a path, or an abstract socket name beginning with '@'
// (the '@' stands for a leading NUL byte).
#include "support/SdNotify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/Posix.h"

namespace zarn {

bool SdNotify(const std::string& message) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  // Without NOTIFY_SOCKET, or with it empty, nothing is sent and false tells the caller.
  if (name == nullptr || name[0] == '\0') return false;
  const std::size_t length = std::strlen(name);
  sockaddr_un address {};
  // A name as long as sun_path is refused, so a path name keeps a zero byte after it from the
  // zero-initialized address.
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';
  // The length covers the name bytes only, with no trailing zero, since an abstract name is as
  // long as this length says.
  const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);

  TFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return false;
  const ssize_t sent = sendto(socket.Get(), message.data(), message.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), addressLength);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace zarn
