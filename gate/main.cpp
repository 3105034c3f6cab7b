// zarn-gate: the HTTP gateway of the telemetry server.
#include "gate/UServer.h"

int main(int argc, char** argv) { return zarn::Main(argc, argv); }
