// The hand-made line prefix must read exactly as the printf formats it stands for.
#include "LogLinePrefix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <string>

namespace {

// Builds the reference prefix with swprintf into a buffer of exactly size wide characters, so it
// is cut at the same place as the formatter under test. The result is then cut at its first NUL,
// so its length is comparable with the count FormatLogPrefix returns.
std::wstring viaPrintf(const LogPrefixFields& f, size_t size) {
    std::wstring out(size, L'\0');
    out[0] = L'\0';
    // A null or empty function name takes the shorter format without the "-function" part: the
    // second case (empty name) and the third case (null) both go here.
    if (f.function && *f.function) {
        swprintf(&out[0], size, L"[P%04d] [T%04d] [%04d-%02d-%02d %02d:%02d:%02d:%03d] [%ls-%ls(%d)]: ", f.pid, f.tid,
                 f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond, f.file, f.function, f.line);
    } else {
        swprintf(&out[0], size, L"[P%04d] [T%04d] [%04d-%02d-%02d %02d:%02d:%02d:%03d] [%ls(%d)]: ", f.pid, f.tid,
                 f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond, f.file, f.line);
    }
    // Puts a terminator in the last slot, so the cut buffer still reads as a string when swprintf
    // reports truncation.
    out[size - 1] = L'\0';
    return std::wstring(out.c_str());
}

TEST(LogLinePrefix, MatchesThePrintfFormats) {
    const std::wstring longName(300, L'n');
    const LogPrefixFields cases[] = {
        {7, 12, 2026, 1, 2, 3, 4, 5, 6, L"a.cpp", L"Run", 9},
        {123456, -1234567, 2026, 12, 31, 23, 59, 59, 999999, L"dir/b.cpp", L"", 0},
        {1, -5, 999, 10, 10, 10, 10, 10, 42, L"", nullptr, -17},
        {INT_MAX, INT_MIN, 12345, 1, 1, 0, 0, 0, 0, L"x\u00e9.cpp", L"F", INT_MAX},
        {4711, 0, 2026, 6, 15, 12, 0, 0, 5, longName.c_str(), L"Cut", 1},
    };
    for (const LogPrefixFields& f : cases) {
        // 260 fits the ordinary prefixes but not the one with the 300-character file name. 64 cuts
        // most prefixes inside a field. 1 leaves room only for the terminator, so both sides must
        // come out empty.
        for (size_t size : {260u, 64u, 1u}) {
            std::wstring out(size, L'?');
            const size_t n = FormatLogPrefix(f, &out[0], size);
            const std::wstring expected = viaPrintf(f, size);
            EXPECT_EQ(std::wstring(out.c_str()), expected) << "pid " << f.pid << " size " << size;
            // The returned count must equal the characters actually written, not the length the
            // prefix would have without a cut.
            EXPECT_EQ(n, expected.size());
        }
    }
}

}  // namespace
