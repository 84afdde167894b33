// The toolkit's log lines: information and error entries of the process log, naming
// the source unit and function. Messages are passed as data, never as a format.
#pragma once

#include <string>

namespace vektk {

void LogInfo(const wchar_t* unit, const wchar_t* function, const std::wstring& message);
void LogError(const wchar_t* unit, const wchar_t* function, const std::wstring& message);

// printf-style formatting into a wide string, for messages with numbers in them.
std::wstring Wformat(const wchar_t* format, ...);

// Narrow text (process locale) as wide text, for messages that quote it.
std::wstring Widen(const std::string& text);

}  // namespace vektk
