// Formatting one log line in the caller's thread: type tag, prefix, header, message.
#include "DebugLogMgr.h"
#include "LogLinePrefix.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>

namespace {

const size_t kPrefixChars = 260;
const size_t kMessageChars = 8192;
const size_t kFormatChars = 4096;

// Per-thread scratch space, made on a thread's first log call and freed when the
// thread ends. A thread key rather than a thread_local object: the main thread's
// thread_local objects are destroyed before exit handlers, which may still log.
struct LineScratch {
    time_t localSecond = -1;  // the second that localTime describes
    struct tm localTime;
    wchar_t prefix[kPrefixChars];
    wchar_t message[kMessageChars];
    wchar_t format[kFormatChars];
};

void FreeScratch(void* scratch) { delete static_cast<LineScratch*>(scratch); }

pthread_key_t ScratchKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, FreeScratch);
        return k;
    }();
    return key;
}

LineScratch& Scratch() {
    const pthread_key_t key = ScratchKey();
    auto* scratch = static_cast<LineScratch*>(pthread_getspecific(key));
    if (!scratch) {
        auto made = std::make_unique<LineScratch>();
        pthread_setspecific(key, made.get());
        scratch = made.release();
    }
    return *scratch;
}

// vswprintf into `out`; the result is always terminated and its length returned
// (a longer text keeps its first size - 1 characters). The formatter leaves the
// buffer unterminated when the text is too long, and terminated where it stopped on
// text it cannot convert, so the buffer never shows what an earlier line left there.
size_t FormatInto(wchar_t* out, size_t size, const wchar_t* format, va_list args) {
    out[0] = L'\0';
    int n = vswprintf(out, size, format, args);
    out[size - 1] = L'\0';
    return n >= 0 ? static_cast<size_t>(n) : wcslen(out);
}

// Every "%s" becomes "%ls", so "%s" takes a wide string as on Win32. A format too
// long for the scratch space is used as it is.
const wchar_t* WidenStringConversions(const wchar_t* format, wchar_t* out, size_t size) {
    size_t used = 0;
    for (const wchar_t* p = format; *p; ++p) {
        if (used + 3 >= size) return format;
        out[used++] = *p;
        if (p[0] == L'%' && p[1] == L's') out[used++] = L'l';
    }
    out[used] = L'\0';
    return out;
}

}  // namespace

bool VekLogWidenName(const char* name, wchar_t* out, size_t size) {
    size_t i = 0;
    for (; name && name[i] && i + 1 < size; ++i) out[i] = static_cast<unsigned char>(name[i]);
    out[i] = L'\0';
    return true;
}

CDebugLogMgr::MacroHelper::MacroHelper(LPCTSTR lpszLogType, int dwLogLevel, LPCTSTR lpszSrcFileName,
                                       LPCTSTR lpszFunctionName, DWORD dwSrcLineNumber)
    : m_strLogType(lpszLogType ? lpszLogType : L""),
      m_strSrcFileName(lpszSrcFileName ? lpszSrcFileName : L""),
      m_strSrcFunctionName(lpszFunctionName ? lpszFunctionName : L""),
      m_dwSrcLineNumber(dwSrcLineNumber),
      m_curLogLevel(dwLogLevel) {}

void CDebugLogMgr::MacroHelper::operator()(LPCTSTR lpszFormat, ...) {
    if (!lpszFormat) return;
    const wchar_t* format = WidenStringConversions(lpszFormat, Scratch().format, kFormatChars);
    va_list args;
    va_start(args, lpszFormat);
    GetInstance()->OutputArgs(m_strLogType, m_curLogLevel, m_strSrcFileName, m_strSrcFunctionName, m_dwSrcLineNumber,
                              format, args);
    va_end(args);
}

void CDebugLogMgr::OutputArgs(LPCTSTR lpszLogType, int dwLogLevel, LPCTSTR lpszSrcFileName, LPCTSTR lpszFunctionName,
                              DWORD dwSrcLineNumber, LPCTSTR lpszFormat, va_list args) {
    if (dwLogLevel < m_logLevel) return;
    const bool withFunction = lpszFunctionName && *lpszFunctionName;
    if (!lpszSrcFileName || !lpszFormat) return;

    timeval now;
    if (gettimeofday(&now, nullptr) != 0) return;
    LineScratch& scratch = Scratch();
    // Local time is worked out once per second per thread.
    if (scratch.localSecond != now.tv_sec) {
        if (!localtime_r(&now.tv_sec, &scratch.localTime)) return;
        scratch.localSecond = now.tv_sec;
    }
    const struct tm& local = scratch.localTime;
    LogPrefixFields fields;
    fields.pid = m_pid;
    fields.tid = static_cast<int>(static_cast<uint32_t>(pthread_self()));
    fields.year = local.tm_year + 1900;
    fields.month = local.tm_mon + 1;
    fields.day = local.tm_mday;
    fields.hour = local.tm_hour;
    fields.minute = local.tm_min;
    fields.second = local.tm_sec;
    fields.microsecond = static_cast<int>(now.tv_usec);
    fields.file = lpszSrcFileName;
    fields.function = withFunction ? lpszFunctionName : nullptr;
    fields.line = static_cast<int>(dwSrcLineNumber);
    const size_t prefixLen = FormatLogPrefix(fields, scratch.prefix, kPrefixChars);
    const size_t messageLen = FormatInto(scratch.message, kMessageChars, lpszFormat, args);

    const wchar_t* type = lpszLogType ? lpszLogType : L"";
    const size_t typeLen = wcslen(type);
    const size_t headerLen = static_cast<size_t>(m_strLogHeader.GetLength());
    const size_t total = typeLen + prefixLen + headerLen + messageLen;

    PLOGCACHELIST node = TakeSpareLine();
    std::wstring& text = node->strLog;
    text.clear();
    text.reserve(total);
    text.append(type, typeLen);
    text.append(scratch.prefix, prefixLen);
    text.append(static_cast<LPCTSTR>(m_strLogHeader), headerLen);
    text.append(scratch.message, messageLen);
    Enqueue(node);
}
