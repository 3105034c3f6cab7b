// The help text of the gateway. It repeats the option formats of the
// command line in Settings and the variables read by the host services and
// the client library, as an operator needs them.
#include "gate/Usage.h"

namespace zarn {

// Main prints this text with fputs and returns 0 before it reads the locale, the settings or the
// server link, so --help works without any server.
const char* GateUsageText() {
  // The text is a raw string literal with static storage, so its pointer stays valid for the whole
  // run and its backslashes and quotes appear exactly as written. The literal ends with a line
  // end, which fputs does not add. Several values in it repeat constants of the code: the 5000 ms
  // loop wait is kLoopWaitMs, the 5 s shutdown wait is kShutdownPauseMs, and exit status 1 is
  // kExitStartFailed. When one of those constants or an option default changes, this text has to
  // change with it.
  return R"(NAME
    zarn-gate - HTTP gateway of the telemetry server

SYNOPSIS
    zarn-gate [/server=NAME] [/pipe=NAME] [/httpport=N] [/bind=ADDRESS]
              [/threads=N] [/commandkey=N] [/ftpport=N]
              [/webclient=DIR] [/webadmin=DIR]
    zarn-gate --help

DESCRIPTION
    Serves the JSON query interface, the web client and the administration
    page over HTTP, and reaches the telemetry server through one connection.
    Console lines go to standard output (the journal under systemd). The
    users of auth.txt in the working directory are read once at start.

    Options are single arguments of the form /name=value, matched with
    letter case; only the first nine arguments are looked at; an unknown or
    malformed option is ignored (an argument beginning with "-" is reported
    as ignored). When an option is given twice, the later one wins.

OPTIONS
    /server=NAME      telemetry server: "." (default) is this machine, over
                      the Unix socket $ZARN_PIPE_DIR/PIPE; any other name is
                      a TCP host, host:port or [v6-address]:port (port 7780)
    /pipe=NAME        the server's pipe name (default TMS)
    /httpport=N       HTTP port (default 88; below 1024 needs root or
                      CAP_NET_BIND_SERVICE)
    /bind=ADDRESS     listen on this IPv4 or IPv6 address only (default: all
                      addresses), e.g. /bind=127.0.0.1 behind a reverse proxy
    /threads=N        connection limit: requests are served while fewer than
                      N connections are open (default 10)
    /commandkey=N     0 (default) refuses every command; any other number
                      allows commands and is the key of the command password
    /ftpport=N        shown in the settings report only
    /webclient=DIR    the web client directory, with schemes/ and templates/;
                      the rest of the argument, blanks included
    /webadmin=DIR     the administration page directory; without it
                      /admin/, wmi= and conf= are refused
    --help, -h        print this text and exit

ENVIRONMENT
    ZARN_LOG_LEVEL    debug (default), message or error: the lowest level
                      of the console lines that are written
    ZARN_PIPE_DIR     directory of the server's Unix sockets
                      (default /tmp/zarn-pipes)
    ZARN_CONF_DIR     directory archived by the configuration download
                      (default /etc/zarn)
    NOTIFY_SOCKET     set by systemd: readiness, status and stopping are
                      reported to it
    ZARN_LOOP_WAIT_MS one pass of the supervision loop (default 5000)

FILES
    auth.txt          users and rights, in the working directory
                      (manage it with zarn-passwd)

SIGNALS
    SIGTERM stops at once; SIGINT, SIGQUIT and SIGHUP stop within 5 s. The
    shutdown closes the HTTP server and waits 5 s before it disconnects.

EXIT STATUS
    0 after a normal stop, and after --help.
    1 when the start failed: the telemetry server unreachable, the HTTP
      port busy or not permitted, the address not usable; the log says
      what was tried and why it failed.
)";
}

}  // namespace zarn
