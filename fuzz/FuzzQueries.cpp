// Every query type against the client library's in-process double: the
// input is the query text; the double answers every call. Whatever the
// text, a query ends in a reply or in an error with a message, and the
// double's blocks are all released.
#include "fuzz/FuzzTarget.h"
#include "link/ServerLink.h"
#include "link/Settings.h"
#include "platform/dxlink_double.h"
#include "query/UQuery.h"
#include "support/Errors.h"

using namespace zarn;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietConsole();
  GateSettings.ServerName = ".";
  GateSettings.PipeName = "TMS";
  GateSettings.CommandKey = 12345;
  Connect();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(fuzz::AsText(data, size));
  // The first byte chooses the user's rights (all, none, commands only).
  static const uint16_t kRights[] = {0xFFFF, 0x0000, 0x0002, 0x0001};
  uint16_t rights = size > 0 ? kRights[data[0] % 4] : 0xFFFF;
  std::string reply;
  try {
    TQuery query(text, reply, rights, "fuzz");
  } catch (const EGateError&) {
  }
  TDxlDouble& dxl = DxlDouble();
  if (dxl.LiveBlockCount() != 0) __builtin_trap();  // a block of the library was not released
  dxl.ClearLog();
  return 0;
}
