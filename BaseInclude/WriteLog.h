// The synchronous line logger: each call opens the shared log file, appends one line
// "[time] [pid tidd][TAG]message\n" and closes it. Every deliverable fixes its own
// message limit by defining PV_LOG_MESSAGE_LIMIT (wide characters, default 32768;
// the toolkit and the plug-in use 4096). "%s" takes narrow text, "%ls" wide text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#ifndef PV_LOG_MESSAGE_LIMIT
#define PV_LOG_MESSAGE_LIMIT 32768
#endif

// The log file opened for appending (a symlink there is refused), or NULL after
// telling standard output.
FILE* pv_init_log();
void pv_uninit(FILE* file);
// One line with a message of at most `limit` - 1 wide characters.
void pv_vlog(size_t limit, int level, const wchar_t* format, va_list args);

inline void pv_log(int level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    pv_vlog(PV_LOG_MESSAGE_LIMIT, level, format, args);
    va_end(args);
}
