// Log lines that name their unit and function explicitly (the toolkit's exports, the
// host's dispatcher): information and error entries of the process log manager.
// Messages are passed as data, never as a format, so outside text (a key XML, a
// command name) cannot steer the formatter. Any thread may call.
#pragma once

#include <string>

namespace VekNamedLog {

void Line(bool error, const wchar_t* unit, const wchar_t* function, int line, const std::wstring& message);

// printf-style formatting into a wide string, for messages with numbers in them.
std::wstring Wformat(const wchar_t* format, ...);

// Narrow text (process locale) as wide text, for messages that quote it.
std::wstring Widen(const std::string& text);

}  // namespace VekNamedLog

#define VEK_NAMED_INFO(unit, function, message) VekNamedLog::Line(false, unit, function, __LINE__, message)
#define VEK_NAMED_ERROR(unit, function, message) VekNamedLog::Line(true, unit, function, __LINE__, message)
