// The toolkit's log lines: information and error entries of the process log manager,
// naming the source unit, function and line. Messages are passed as data, never as a
// format, so outside text (a key XML, a library name) cannot steer the formatter.
#pragma once

#include <string>

namespace vektk {

void LogLine(bool error, const wchar_t* unit, const wchar_t* function, int line, const std::wstring& message);

// printf-style formatting into a wide string, for messages with numbers in them.
std::wstring Wformat(const wchar_t* format, ...);

// Narrow text (process locale) as wide text, for messages that quote it.
std::wstring Widen(const std::string& text);

}  // namespace vektk

#define VEKTK_LOG_INFO(unit, function, message) vektk::LogLine(false, unit, function, __LINE__, message)
#define VEKTK_LOG_ERROR(unit, function, message) vektk::LogLine(true, unit, function, __LINE__, message)
