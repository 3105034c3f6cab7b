// The console of the code under test goes nowhere while fuzzing.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz/FuzzTarget.h"

namespace zarn::fuzz {

void QuietConsole() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, STDOUT_FILENO);
  close(null);
}

}  // namespace zarn::fuzz
