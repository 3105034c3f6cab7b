// The reason of a failed system call as an operator reads it: a short
// Russian text (Windows-1251) followed by the error's symbolic name, for
// example "нет такого файла или каталога (ENOENT)".
#pragma once

#include <string>

namespace zarn {

std::string SystemErrorText(int errorNumber);

}  // namespace zarn
