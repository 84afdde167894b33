/*
 * Exercises the compatibility layer's converters between narrow and wide text. The cases cover
 * counts and written units for limits around the length, refusal of malformed input, agreement
 * with the C library for ASCII, the terminating variants, toMultiByte copies and the wide number
 * parsers. The reference text is five characters in nine UTF-8 bytes, with its wide form beside
 * it. A static initializer lets the test binary double as a probe: PosixLocaleRefusesNonAscii
 * starts it again under an empty environment with the probe variable set, and the probe exits with
 * its verdict before any test runs. A last case runs the converters from eight threads at once.
 */
#include "PrivatePaths.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes per character are 1 + 2 + 3 + 2 + 1 = 9, which is why narrow counts below are 9 and wide
// ones 5.
const char kFiveInNine[] = "a\xc3\xa9\xe4\xb8\xad\xc3\xa9z";  // a é 中 é z
const wchar_t kFiveWide[] = L"a\u00e9\u4e2d\u00e9z";

// Started again with an empty environment (POSIX locale), this program only
// reports how it converts non-ASCII and ASCII text, before any test runs.
int posixProbeExitCode() {
    wchar_t wide[8] = {};
    char narrow[16] = {};
    // All four calls, counting and writing in each direction, must return 0 for non-ASCII text.
    const bool nonAsciiRefused = MultiByteToWideChar(CP_UTF8, 0, kFiveInNine, -1, nullptr, 0) == 0 &&
                                 MultiByteToWideChar(CP_UTF8, 0, kFiveInNine, -1, wide, 8) == 0 &&
                                 WideCharToMultiByte(CP_UTF8, 0, kFiveWide, -1, nullptr, 0, nullptr, nullptr) == 0 &&
                                 WideCharToMultiByte(CP_UTF8, 0, kFiveWide, -1, narrow, 16, nullptr, nullptr) == 0;
    // Seeded with a non-NULL value, so seeing nullptr afterwards proves that toMultiByte cleared
    // it.
    LPSTR converted = reinterpret_cast<LPSTR>(1);
    toMultiByte keep(kFiveWide, &converted);
    // ASCII must still convert in the POSIX locale: "plain" gives 5.
    const bool asciiConverts =
        MultiByteToWideChar(CP_ACP, 0, "plain", -1, wide, 8) == 5 && std::wcscmp(wide, L"plain") == 0;
    return nonAsciiRefused && converted == nullptr && asciiConverts ? 0 : 1;
}

// A namespace-scope initializer runs before main, so before gtest. _exit ends the probe without
// running static destructors or atexit handlers.
const int g_probe = [] {
    if (std::getenv("VEK_CONVERT_POSIX_PROBE")) _exit(posixProbeExitCode());
    return 0;
}();

}  // namespace

TEST(Convert, FiveCharactersInNineBytes) {
    // With -1 as the input length, counts exclude the terminator: 5 here, and 9 for the narrow
    // side below.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kFiveInNine, -1, nullptr, 0), 5);
    wchar_t out[6] = {};
    // A limit of exactly 5 fills the units without a terminator; out[5] is 0 only because of its
    // initializer.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, kFiveInNine, -1, out, 5), 5);
    EXPECT_EQ(out[5], L'\0');
    EXPECT_EQ(std::wstring(out), kFiveWide);

    // The code page is ignored: the default one gives the same.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kFiveInNine, -1, nullptr, 0), 5);

    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kFiveWide, -1, nullptr, 0, nullptr, nullptr), 9);
    char exact[10];
    std::memset(exact, '#', sizeof exact);
    // Seeded with 7, so the check shows the used-default flag is never written.
    BOOL usedDefault = 7;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kFiveWide, -1, exact, 9, "?", &usedDefault), 9);
    EXPECT_EQ(std::string(exact, 10), std::string(kFiveInNine, 9) + "#");  // no terminator without room
    EXPECT_EQ(usedDefault, 7);

    // With 12 bytes of room the terminator is written, yet the count stays 9.
    char roomy[12];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, kFiveWide, -1, roomy, 12, nullptr, nullptr), 9);
    EXPECT_STREQ(roomy, kFiveInNine);
}

// Results and buffer contents for limits around the text's length; nothing is
// ever written past the limit.
TEST(Convert, LimitsAndRefusals) {
    // Worked rows: a limit of 3 writes 'a', 'é' and '中' and returns 3, while a limit of 6 adds the
    // terminator yet returns 5. Zero or negative limits and NULL text write nothing. Empty text
    // writes only a terminator and returns 0.
    const struct {
        const char* what;
        const char* narrow;
        int limit;
        int result;
        std::wstring written;  // the buffer's start afterwards ('#' untouched)
    } toWide[] = {
        {"limit below the length", kFiveInNine, 3, 3, L"a\u00e9\u4e2d#"},
        {"exact limit, no terminator", kFiveInNine, 5, 5, std::wstring(kFiveWide) + L"#"},
        {"room for the terminator", kFiveInNine, 6, 5, std::wstring(kFiveWide, 6)},
        {"zero limit", kFiveInNine, 0, 0, L"#"},
        {"negative limit", kFiveInNine, -4, 0, L"#"},
        {"empty text", "", 4, 0, std::wstring(1, L'\0')},
        {"invalid UTF-8", "ab\xc3(", 8, 0, L""},
        {"truncated sequence", "ab\xe4\xb8", 8, 0, L""},
        {"NULL text", nullptr, 8, 0, L"#"},
    };
    for (const auto& c : toWide) {
        wchar_t buffer[16];
        std::wmemset(buffer, L'#', 16);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.narrow, -1, buffer, c.limit), c.result) << c.what;
        // Only the first written.size() units are compared, so an empty expectation checks the
        // result alone.
        EXPECT_EQ(std::wstring(buffer, c.written.size()), c.written) << c.what;
        // The last unit lies past every limit used and must keep the fill.
        EXPECT_EQ(buffer[15], L'#') << c.what;
    }
    // The counting call refuses invalid input too.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xc3(", -1, nullptr, 0), 0);

    // A limit of 2 ends inside the two bytes of 'é', so only 'a' is written and 1 returned; a
    // character is never split. A limit of 6 ends exactly after '中' (1 + 2 + 3).
    const struct {
        const char* what;
        const wchar_t* wide;
        int limit;
        int result;
        std::string written;
    } toNarrow[] = {
        {"limit inside a character", kFiveWide, 2, 1, "a#"},
        {"limit below the length", kFiveWide, 6, 6, std::string(kFiveInNine, 6) + "#"},
        {"negative limit", kFiveWide, -1, 0, "#"},
        {"unencodable character", L"a\xd800", 8, 0, ""},
        {"NULL text", nullptr, 8, 0, "#"},
    };
    for (const auto& c : toNarrow) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, c.wide, -1, buffer, c.limit, nullptr, nullptr), c.result) << c.what;
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written) << c.what;
        EXPECT_EQ(buffer[15], '#') << c.what;
    }
    // A lone surrogate cannot be encoded, so counting refuses it as well.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a\xd800", -1, nullptr, 0, nullptr, nullptr), 0);
}

// ASCII text takes a path of its own: its results and written units match the C
// library's converters for every limit around its length, and a text whose last
// character is not ASCII still goes through them.
TEST(Convert, AsciiTextConvertsAsTheCLibraryDoes) {
    // 21 characters, so the limits tried are 1, 20, 21, 22 and 26.
    const std::string narrow = "certificate: 76CF6EC2";
    const std::wstring wide(narrow.begin(), narrow.end());
    const int length = static_cast<int>(narrow.size());
    for (const int limit : {1, length - 1, length, length + 1, length + 5}) {
        SCOPED_TRACE(limit);
        wchar_t toWide[32], expectedWide[32];
        std::wmemset(toWide, L'#', 32);
        std::wmemset(expectedWide, L'#', 32);
        // The C library's result for the same limit is the reference count. The whole 32-unit
        // buffers are compared, fill included, so written and untouched units must both match.
        const size_t expectedWideCount = std::mbstowcs(expectedWide, narrow.c_str(), static_cast<size_t>(limit));
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, toWide, limit),
                  static_cast<int>(expectedWideCount));
        EXPECT_EQ(std::wmemcmp(toWide, expectedWide, 32), 0);

        char toNarrow[32], expectedNarrow[32];
        std::memset(toNarrow, '#', 32);
        std::memset(expectedNarrow, '#', 32);
        const size_t expectedNarrowCount = std::wcstombs(expectedNarrow, wide.c_str(), static_cast<size_t>(limit));
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, toNarrow, limit, nullptr, nullptr),
                  static_cast<int>(expectedNarrowCount));
        EXPECT_EQ(std::memcmp(toNarrow, expectedNarrow, 32), 0);
    }
    // Counting with a NULL buffer gives the length without the terminator, 21.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0), length);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr), length);
    // One character past ASCII at the very end: the C library's count.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, (narrow + "\xc3\xa9").c_str(), -1, nullptr, 0), length + 1);
    // As on the line above, one trailing 'é' is added: this 22-character wide text needs 23 bytes.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, (wide + L"\u00e9").c_str(), -1, nullptr, 0, nullptr, nullptr), length + 2);
}

// A limit of 0 writes nothing and returns 0. A limit equal to the length writes the units without
// a terminator, so wide[3] keeps its fill. One more unit of room writes the terminator and still
// returns 3. A NULL target gives the full count: 5 wide units, or 9 bytes.
TEST(Convert, TerminatingVariants) {
    wchar_t wide[8];
    std::wmemset(wide, L'#', 8);
    EXPECT_EQ(_mbstowcsz(wide, "abc", 0), 0);
    EXPECT_EQ(wide[0], L'#');
    EXPECT_EQ(_mbstowcsz(wide, "abc", 3), 3);
    EXPECT_EQ(wide[3], L'#');
    EXPECT_EQ(_mbstowcsz(wide, "abc", 4), 3);
    EXPECT_STREQ(wide, L"abc");
    EXPECT_EQ(_mbstowcsz(nullptr, kFiveInNine, 0), 5);

    char narrow[12];
    std::memset(narrow, '#', sizeof narrow);
    EXPECT_EQ(_wcstombsz(narrow, kFiveWide, 0), 0);
    EXPECT_EQ(narrow[0], '#');
    EXPECT_EQ(_wcstombsz(narrow, kFiveWide, 10), 9);
    EXPECT_STREQ(narrow, kFiveInNine);
    EXPECT_EQ(_wcstombsz(nullptr, kFiveWide, 0), 9);
}

TEST(Convert, NarrowCopies) {
    // Seeded non-NULL, so each assignment of nullptr shows. out is read only inside the block
    // whose object set it.
    LPSTR out = reinterpret_cast<LPSTR>(1);
    {
        toMultiByte none(nullptr, &out);
        EXPECT_EQ(out, nullptr);
    }
    {
        toMultiByte empty(L"", &out);
        ASSERT_NE(out, nullptr);
        // The target receives the object's own outp pointer.
        EXPECT_EQ(out, empty.outp);
        EXPECT_STREQ(out, "");
    }
    {
        toMultiByte text(kFiveWide, &out);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, kFiveInNine);
    }
    {
        // A lone surrogate makes the copy fail, and the target gets nullptr.
        toMultiByte bad(L"x\xd800", &out);
        EXPECT_EQ(out, nullptr);
    }
    // Without a target the copy is still made and can be reached through outp.
    toMultiByte withoutTarget(L"ok", nullptr);
    EXPECT_STREQ(withoutTarget.outp, "ok");
}

TEST(Convert, WideNumberParsers) {
    // _wtoi skips leading space and stops at the first non-digit, and NULL, empty or unconvertible
    // text gives 0. 123456789012 exceeds 32 bits, so the _wtol check holds only where long has 64
    // bits. _wsetlocale must give nullptr.
    EXPECT_EQ(_wtoi(L" 42abc"), 42);
    EXPECT_EQ(_wtoi(L"-17"), -17);
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtoi(L""), 0);
    EXPECT_EQ(_wtoi(L"\xd800"), 0);
    EXPECT_EQ(_wtol(L"+123456789012"), 123456789012L);
    EXPECT_EQ(_wtoi64(L"-9000000000"), -9000000000LL);
    EXPECT_EQ(_wsetlocale(0, L"C"), nullptr);
}

TEST(Convert, PosixLocaleRefusesNonAscii) {
    char self[4096] = {};
    // One byte is held back and the buffer starts zeroed, so the path readlink writes stays
    // terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // env -i clears the environment, which gives the POSIX locale. Only the probe variable and the
    // private path settings come before the program's own path.
    std::vector<std::string> argv = {"env", "-i", "VEK_CONVERT_POSIX_PROBE=1"};
    for (const std::string& setting : vektest::privatePathSettings()) argv.push_back(setting);
    argv.push_back(self);
    const auto child = vektest::runProcess(argv, {}, std::chrono::seconds(30));
    EXPECT_TRUE(child.exited) << child.output;
    // Exit code 0 means every check in posixProbeExitCode held in the child.
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

TEST(Convert, ConcurrentConversionsAgree) {
    // 8 threads run 2000 rounds of three conversions each. Any wrong count or text increments the
    // shared atomic counter, which must end at zero.
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < kRounds; ++i) {
                wchar_t wide[8] = {};
                char narrow[12] = {};
                if (MultiByteToWideChar(CP_UTF8, 0, kFiveInNine, -1, wide, 8) != 5 || std::wcscmp(wide, kFiveWide))
                    ++wrong;
                if (WideCharToMultiByte(CP_UTF8, 0, kFiveWide, -1, narrow, 12, nullptr, nullptr) != 9 ||
                    std::strcmp(narrow, kFiveInNine))
                    ++wrong;
                LPSTR copy = nullptr;
                toMultiByte keep(kFiveWide, &copy);
                if (!copy || std::strcmp(copy, kFiveInNine)) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
