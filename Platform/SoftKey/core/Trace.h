// <store root>/trace.log: one line per prompt and per listing, so tests can see what a
// dialog showed and answered and which filters a listing received. Never holds a PIN.
//   <UTC time> pid=<pid> uid=<uid> display=<DISPLAY|-> event=<event> <details>
#pragma once

#include <string>

namespace softkey {

void appendTrace(const std::string& root, const std::string& event, const std::string& details);

// A value inside a trace line: '%', ';', ' ', CR and LF written as %25, %3B, %20, %0D, %0A.
std::string traceEscape(const std::string& value);

}  // namespace softkey
