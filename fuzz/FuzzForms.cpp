// Switching forms and templates: the document a client sends to be saved
// (index, NUL, content), and the text of a form file read back into the
// document a page receives, with its title.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "content/USwitchForms.h"
#include "content/UTemplates.h"
#include "fuzz/FuzzTarget.h"
#include "support/Errors.h"

using namespace zarn;

namespace {

std::string FormFile;  // a scratch file read as a form

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietConsole();
  char pattern[] = "/tmp/zarn-fuzz-form-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  FormFile = pattern;
  std::atexit([] { unlink(FormFile.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [index, content] = fuzz::SplitAtNul(fuzz::AsText(data, size));
  try {
    SwitchFormText(index, content);
  } catch (const EGateError&) {
    // A document that does not fit is refused with its message: fine.
  }
  {
    std::ofstream file(FormFile, std::ios::binary | std::ios::trunc);
    file << fuzz::AsText(data, size);
  }
  ReadSwitchForm(FormFile);
  TemplateTitle(FormFile);
  return 0;
}
