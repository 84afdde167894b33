// The log manager's line prefix, formatted by hand (it is on every logging thread's
// path): the same text as swprintf with "[P%04d] [T%04d] [%04d-%02d-%02d
// %02d:%02d:%02d:%03d] [%ls-%ls(%d)]: ", or "[%ls(%d)]: " without a function.
#pragma once

#include <cstddef>

struct LogPrefixFields {
    int pid;
    int tid;
    int year, month, day, hour, minute, second, microsecond;
    const wchar_t* file;
    const wchar_t* function;  // NULL or empty: the form without a function
    int line;
};

// Writes at most size - 1 characters and a terminator; returns the length written.
size_t FormatLogPrefix(const LogPrefixFields& fields, wchar_t* out, size_t size);
