// Tick count, pauses and the calendar clock. The tick count is the epoch time in whole
// seconds times 1000 (8 bytes, no 32-bit wrap); GetSystemTime reports local time.
#include "VekProcess.h"

#include <time.h>

#include <cerrno>

DWORD GetTickCount(void) { return static_cast<DWORD>(time(nullptr)) * 1000; }

void Sleep(DWORD dwMilliseconds) {
    const int savedErrno = errno;
    struct timespec left;
    left.tv_sec = static_cast<time_t>(dwMilliseconds / 1000);
    left.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    // A signal handler may interrupt the pause; the rest of it is still owed.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    const time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return;
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
}

void GetLocalTime(LPSYSTEMTIME) {}
