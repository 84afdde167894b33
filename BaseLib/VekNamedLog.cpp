/*
 * Turns messages into wide text and hands each to CDebugLogMgr as the single argument of "%ls", so
 * percent signs inside a message are printed as they are, tagged [ERROR] at level 3 or [INFO] at
 * level 1.
 */
#include "VekNamedLog.h"

#include "DebugLogMgr.h"
#include "PublicFun.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace VekNamedLog {

void Line(bool error, const wchar_t* unit, const wchar_t* function, int line, const std::wstring& message) {
    CDebugLogMgr::MacroHelper(error ? L"[ERROR] " : L"[INFO] ", error ? 3 : 1, unit, function,
                              static_cast<DWORD>(line))(L"%ls", message.c_str());
}

std::wstring Wformat(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    va_list args;
    va_start(args, format);
    // The result is capped at 255 characters plus the terminator; longer output or a format error
    // makes vswprintf return a negative value, and the result is then an empty string.
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer.data(), static_cast<size_t>(n));
}

std::wstring Widen(const std::string& text) { return CPublicFun::AnsiToUnicode(text); }

}  // namespace VekNamedLog
