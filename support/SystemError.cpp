// Russian texts of the system errors an operator meets at start (sockets,
// files, permissions); any other error keeps the C library's own text.
#include "support/SystemError.h"

#include <cerrno>
#include <cstring>

#include "support/CodePage.h"

namespace zarn {

namespace {

const char* RussianText(int errorNumber) {
  switch (errorNumber) {
    case ENOENT: return "нет такого файла или каталога"_w;
    case EACCES: return "отказано в доступе"_w;
    case EPERM: return "операция не позволена"_w;
    case ECONNREFUSED: return "в соединении отказано"_w;
    case ETIMEDOUT: return "время ожидания истекло"_w;
    case EADDRINUSE: return "адрес уже используется"_w;
    case EADDRNOTAVAIL: return "адрес недоступен на этой машине"_w;
    case ENETUNREACH: return "сеть недоступна"_w;
    case EHOSTUNREACH: return "узел недоступен"_w;
    case ECONNRESET: return "соединение сброшено другой стороной"_w;
    case ENOTDIR: return "часть пути не является каталогом"_w;
    case ENOTSOCK: return "файл не является сокетом"_w;
    case EMFILE: return "слишком много открытых файлов"_w;
    default: return nullptr;
  }
}

}  // namespace

std::string SystemErrorText(int errorNumber) {
  const char* russian = RussianText(errorNumber);
  std::string text = russian != nullptr ? russian : std::strerror(errorNumber);
  const char* name = strerrorname_np(errorNumber);
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}

}  // namespace zarn
