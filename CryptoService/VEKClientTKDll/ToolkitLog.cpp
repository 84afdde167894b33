/*
 * Writes the toolkit's log lines to standard error. Each line carries a type tag, then unit and
 * function in brackets, then the message. Also provides wide printf-style formatting and locale
 * widening for building messages.
 */
#include "ToolkitLog.h"

#include "PublicFun.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vektk {
namespace {

void emit(const wchar_t* type, const wchar_t* unit, const wchar_t* function, const std::wstring& message) {
    // The message is passed as an argument, never as a format, so any percent signs in it print as
    // they are.
    std::fprintf(stderr, "%ls[%ls-%ls]: %ls\n", type, unit, function, message.c_str());
}

}  // namespace

void LogInfo(const wchar_t* unit, const wchar_t* function, const std::wstring& message) {
    emit(L"[INFO] ", unit, function, message);
}

void LogError(const wchar_t* unit, const wchar_t* function, const std::wstring& message) {
    emit(L"[ERROR] ", unit, function, message);
}

std::wstring Wformat(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    va_list args;
    va_start(args, format);
    // A message that does not fit in 256 wide characters, terminator included, makes vswprintf
    // fail, and an empty string is returned.
    const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer.data(), static_cast<size_t>(n));
}

std::wstring Widen(const std::string& text) { return CPublicFun::AnsiToUnicode(text); }

}  // namespace vektk
