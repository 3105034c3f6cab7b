// Pieces of the host services shared between their sources and reachable by
// tests: the console line formatter, events created by the
// library, and the systemd notification datagram.
#pragma once

#include <string>

#include "platform/hostkit.h"

namespace zarn {

// --- Console ---------------------------------------------------------------
// Expands %d, %s and %% of a Windows-1251 format with the five values (each
// %d or %s takes the next value; past the fifth they print as 0 / "(null)").
// %s of a value that is not a text prints its integer, or "(null)" for 0.
// Any other conversion is copied as it stands and takes no value.
std::string HkFormat(const char* format, const HkValue (&values)[5]);

// Levels of the console lines; the threshold hides levels below it.
enum class HkLevel { Debug = 1, Message = 2, Error = 3 };

// One complete line as written: the journal priority prefix (when
// `journal`), time stamp, level word, the text in UTF-8 with CR and LF
// inside it turned into blanks, and LF.
std::string HkComposeLine(HkLevel level, bool journal, const std::string& ansiText);

// --- Events ------------------------------------------------------------------
HkEventHandle HkCreateEvent();
void HkDestroyEvent(HkEventHandle event);
void HkResetEvent(HkEventHandle event);
bool HkEventIsSignalled(HkEventHandle event);

// --- systemd ----------------------------------------------------------------
// Sends one notification datagram ("READY=1", "STATUS=...") to the socket
// named by NOTIFY_SOCKET (a path, or an abstract name beginning with '@').
// False when NOTIFY_SOCKET is unset or the datagram cannot be sent.
bool HkSdNotify(const std::string& message);

}  // namespace zarn
