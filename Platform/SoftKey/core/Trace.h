// <store root>/trace.log: one line per prompt and per listing, so tests can see what a
// dialog showed and answered and which filters a listing received. Never holds a PIN.
//   <UTC time> pid=<pid> uid=<uid> display=<DISPLAY|-> event=<event> <details>
#pragma once

#include <string>

namespace softkey {

// Appends to <root>/trace.log (mode 0600 when created); a link, a file with a second hard
// link or no regular file there is refused. The file stays open for the next line while
// it is still the one the name leads to.
void appendTrace(const std::string& root, const std::string& event, const std::string& details);
// Closes the trace file kept open; the next line opens it again.
void closeTrace();

// A value inside a trace line: '%', ';', ' ', CR and LF written as %25, %3B, %20, %0D, %0A.
std::string traceEscape(const std::string& value);

}  // namespace softkey
