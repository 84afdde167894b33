/*
 * Tests the compatibility layer's string, memory, number, hex and print helpers. Each call writes
 * into a buffer pre-filled with a marker character, and the test checks both the return value and
 * exactly which leading elements changed. Table-driven tests pair a call with its expected result
 * and buffer prefix, and each loop refills the buffer before every case so no case sees another's
 * bytes. Separate tests cover comparisons and searches, duplicates, case conversion, number
 * formatting, the unsized wide print and how far it may write, the print stubs, and secure
 * zeroing.
 */
#include "VEKInterface.h"

#include <gtest/gtest.h>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Scratch size shared by both table tests; every expected prefix is shorter (the longest is 8), so
// comparing c.dst.size() elements stays inside the buffer.
constexpr size_t kScratch = 16;

// One call against a scratch buffer pre-filled with '#': its result and the
// buffer's first bytes afterwards (untouched bytes show as '#').
struct ByteCase {
    // Case label, streamed into each failed expectation.
    const char* what;
    // Calls that return nothing are wrapped to return 0, so for them only the buffer contents are
    // checked.
    std::function<int(char* dst)> call;
    // Expected return value: 0 or -1 for the copy functions, or the written length or -1 for the
    // hex wrappers below.
    int result;
    // Expected first bytes of the buffer after the call; '#' marks a byte the call must not touch.
    std::string dst;
};

// Two bytes whose hex form needs a leading zero and shows letter case.
const BYTE kTwoBytes[] = {0x0A, 0xFF};

// room is both the capacity passed in and the length written out: with 5 the call succeeds and
// returns 4 for "0AFF", and with 4 it fails and the wrapper gives -1.
int hexEncode(char* dst, int room) { return AtlHexEncode(kTwoBytes, 2, dst, &room) ? room : -1; }

// Gives the decoder 8 bytes of room and returns the decoded byte count, or -1 when the call fails.
int hexDecode(char* dst, const char* text, int length) {
    int room = 8;
    return AtlHexDecode(text, length, reinterpret_cast<BYTE*>(dst), &room) ? room : -1;
}

// std::string(const char*) stops at the first NUL, so the counted constructor is needed to keep a
// written terminator in the expected bytes.
std::string withNul(const char* text, size_t n) { return std::string(text, n); }

}  // namespace

TEST(SafeString, ByteCopiesAndHexCases) {
    const ByteCase cases[] = {
        {"memcpy_x refuses a short destination",
         [](char* d) {
             // Capacity 4 is one less than the 5 bytes to copy, so nothing may be written.
             memcpy_x(d, 4, "abcde", 5);
             return 0;
         },
         0, "######"},
        {"memcpy_x copies into an exact destination",
         [](char* d) {
             memcpy_x(d, 5, "abcde", 5);
             return 0;
         },
         0, "abcde#"},
        {"memmove_x overlapping",
         [](char* d) {
             std::memcpy(d, "abcdef", 6);
             // Moves five bytes one place to the right over themselves: "abcdef" becomes "aabcde",
             // and index 6 stays '#' because only six bytes were set up.
             memmove_x(d + 1, 5, d, 5);
             return 0;
         },
         0, "aabcde#"},
        {"memmove_x refuses a short destination",
         [](char* d) {
             // Capacity 2 is below the 3 bytes to move, so the buffer stays all '#'.
             memmove_x(d, 2, "abc", 3);
             return 0;
         },
         0, "####"},
        {"memcpy_s copies", [](char* d) { return memcpy_s(d, 3, "xyz", 3); }, 0, "xyz#"},
        {"memcpy_s refuses a short destination", [](char* d) { return memcpy_s(d, 2, "xyz", 3); }, -1, "####"},
        {"memcpy_s refuses a NULL source", [](char* d) { return memcpy_s(d, 3, nullptr, 3); }, -1, "####"},
        {"strcpy_s refuses a text as long as the buffer", [](char* d) { return strcpy_s(d, 3, "abc"); }, -1, "####"},
        {"strcpy_s copies the terminator", [](char* d) { return strcpy_s(d, 4, "abc"); }, 0, withNul("abc\0#", 5)},
        {"strcpy_s refuses NULL", [](char* d) { return strcpy_s(d, 4, nullptr); }, -1, "####"},
        {"strncpy_s copies without terminator", [](char* d) { return strncpy_s(d, 3, "abc", 1); }, 0, "abc#"},
        {"strncpy_s refuses a longer text", [](char* d) { return strncpy_s(d, 2, "abc", 1); }, -1, "####"},
        {"strncpy_s of an empty text", [](char* d) { return strncpy_s(d, 2, "", 0); }, 0, "##"},
        {"strcat_s appends",
         [](char* d) {
             // Plain strcpy sets up "abc" plus its terminator, which strcat_s must find.
             std::strcpy(d, "abc");
             return strcat_s(d, 7, "def");
         },
         0, withNul("abcdef\0#", 8)},
        {"strcat_s refuses one byte short",
         [](char* d) {
             std::strcpy(d, "abc");
             // Appending needs 3 + 3 + 1 = 7 elements; with 6 the call fails and the existing
             // "abc\0" is left as it was.
             return strcat_s(d, 6, "def");
         },
         -1, withNul("abc\0##", 6)},
        {"strcat_s refuses an empty source",
         [](char* d) {
             std::strcpy(d, "abc");
             // An empty source is refused with -1, even though the destination has room.
             return strcat_s(d, 7, "");
         },
         -1, withNul("abc\0##", 6)},
        // The '#' fill leaves no terminator inside the four elements given.
        {"strcat_s on an unterminated destination", [](char* d) { return strcat_s(d, 4, "x"); }, -1, "######"},
        {"AtlHexEncode upper case, no terminator", [](char* d) { return hexEncode(d, 5); }, 4, "0AFF#"},
        {"AtlHexEncode needs room for a terminator", [](char* d) { return hexEncode(d, 4); }, -1, "####"},
        {"AtlHexDecode mixed case", [](char* d) { return hexDecode(d, "0aFf", 4); }, 2, "\x0A\xFF#"},
        {"AtlHexDecode refuses a non-digit", [](char* d) { return hexDecode(d, "0G", 2); }, -1, "##"},
        {"AtlHexDecode refuses an odd length", [](char* d) { return hexDecode(d, "0aF", 3); }, -1, "##"},
        {"AtlHexDecode keeps decoded bytes on failure", [](char* d) { return hexDecode(d, "41zz", 4); }, -1, "A#"},
        {"AtlHexDecode needs room",
         [](char* d) {
             // "0a0b" decodes to two bytes, but only one byte of room is given.
             int room = 1;
             return AtlHexDecode("0a0b", 4, reinterpret_cast<BYTE*>(d), &room) ? room : -1;
         },
         -1, "##"},
    };
    // One scratch buffer per case, refilled with '#' so each case starts from the same state.
    for (const auto& c : cases) {
        char scratch[kScratch];
        std::memset(scratch, '#', sizeof scratch);
        EXPECT_EQ(c.call(scratch), c.result) << c.what;
        EXPECT_EQ(std::string(scratch, c.dst.size()), c.dst) << c.what;
    }
}

TEST(SafeString, WideCopiesAndAppends) {
    struct Case {
        const char* what;
        std::function<int(wchar_t* dst)> call;
        int result;
        std::wstring dst;
    } cases[] = {
        {"wcscpy_s refuses a text as long as the buffer", [](wchar_t* d) { return wcscpy_s(d, 3, L"abc"); }, -1,
         L"####"},
        {"wcscpy_s copies the terminator", [](wchar_t* d) { return wcscpy_s(d, 4, L"abc"); }, 0,
         std::wstring(L"abc\0#", 5)},
        {"wcsncpy_s copies without terminator", [](wchar_t* d) { return wcsncpy_s(d, 3, L"abc", 1); }, 0, L"abc#"},
        {"wcsncpy_s refuses a longer text", [](wchar_t* d) { return wcsncpy_s(d, 2, L"abc", 9); }, -1, L"###"},
        {"wcscat_s appends",
         [](wchar_t* d) {
             // Plain wcscpy sets up "ab" plus its terminator before the append.
             wcscpy(d, L"ab");
             return wcscat_s(d, 5, L"cd");
         },
         0, std::wstring(L"abcd\0#", 6)},
        {"wcscat_s refuses one short",
         [](wchar_t* d) {
             wcscpy(d, L"ab");
             // Appending "cd" to "ab" needs 2 + 2 + 1 = 5 elements; 4 is one short.
             return wcscat_s(d, 4, L"cd");
         },
         -1, std::wstring(L"ab\0##", 5)},
        {"wcscat_s on an unterminated destination", [](wchar_t* d) { return wcscat_s(d, 3, L"x"); }, -1, L"#####"},
    };
    for (const auto& c : cases) {
        wchar_t scratch[kScratch];
        // wmemset counts wchar_t elements, so it is given kScratch and not sizeof scratch, which
        // is a byte count.
        std::wmemset(scratch, L'#', kScratch);
        EXPECT_EQ(c.call(scratch), c.result) << c.what;
        EXPECT_EQ(std::wstring(scratch, c.dst.size()), c.dst) << c.what;
    }
}

TEST(SafeString, ComparisonsAndSearches) {
    EXPECT_LT(lstrcmpA("abc", "abd"), 0);
    EXPECT_GT(lstrcmpW(L"b", L"abc"), 0);
    EXPECT_EQ(lstrcmpiA("HeLLo", "hello"), 0);
    EXPECT_EQ(lstrcmpiW(L"HeLLo", L"hello"), 0);
    EXPECT_EQ(_wcsicmp(L"\u00c9t\u00e9", L"\u00e9T\u00c9"), 0);
    EXPECT_NE(_wcsicmp(L"abc", L"abd"), 0);
    // A NULL string orders before the empty string, while two NULLs compare equal.
    EXPECT_LT(lstrcmpA(nullptr, ""), 0);
    EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);

    EXPECT_EQ(_wcsnicmp(L"ABCdef", L"abcXYZ", 3), 0);
    EXPECT_NE(_wcsnicmp(L"ABCdef", L"abcXYZ", 4), 0);
    // A NULL first operand gives exactly 1, not just any nonzero value.
    EXPECT_EQ(_wcsnicmp(nullptr, L"abc", 3), 1);
    // The count is in bytes of the narrow (UTF-8) forms: é is two bytes.
    EXPECT_EQ(_wcsnicmp(L"\u00e9a", L"\u00e9b", 2), 0);
    // With count 3 the comparison reaches the third byte, where 'a' and 'b' differ.
    EXPECT_NE(_wcsnicmp(L"\u00e9a", L"\u00e9b", 3), 0);

    // The narrow length counts bytes ('h' plus the two bytes of é make 3), while the wide length
    // counts wchar_t elements (2).
    EXPECT_EQ(lstrlenA("h\xc3\xa9"), 3);
    EXPECT_EQ(lstrlenW(L"h\u00e9"), 2);
    EXPECT_EQ(lstrlenA(nullptr), 0);

    const char* hay = "Hello hello";
    // The search matches case-sensitively: "Hello" does not match "hello", and in the hay only the
    // lowercase word at offset 6 is found.
    EXPECT_EQ(StrStrIA("Hello", "hello"), nullptr);
    EXPECT_EQ(StrStrIA(hay, "hello"), hay + 6);
    // An empty needle yields nullptr rather than the start of the hay.
    EXPECT_EQ(StrStrIA(hay, ""), nullptr);
    EXPECT_EQ(StrStrIA(nullptr, "a"), nullptr);
    const wchar_t* whay = L"abcabc";
    // "ca" starts at index 2 of "abcabc"; the uppercase needle "CA" is not found.
    EXPECT_EQ(StrStrIW(whay, L"ca"), whay + 2);
    EXPECT_EQ(StrStrIW(whay, L"CA"), nullptr);
    EXPECT_EQ(StrStrIW(L"", L"a"), nullptr);

    const wchar_t* text = L"xy";
    // CharNext advances by exactly one wchar_t.
    EXPECT_EQ(CharNext(text), text + 1);
}

TEST(SafeString, DuplicatesAreUnrecordedSystemBlocks) {
    // Both NULL and empty input give nullptr, so only non-empty text is duplicated.
    EXPECT_EQ(StrDupA(nullptr), nullptr);
    EXPECT_EQ(StrDupA(""), nullptr);
    EXPECT_EQ(StrDupW(L""), nullptr);
    char* a = StrDupA("copy");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "copy");
    // HeapSize reports 0 for the copy; the test then releases the two copies with LocalFree and
    // std::free.
    EXPECT_EQ(HeapSize(nullptr, 0, a), 0u);
    LocalFree(a);
    wchar_t* w = StrDupW(L"wide");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, L"wide");
    std::free(w);
}

TEST(SafeString, CaseConversion) {
    char narrow[] = "AbC-\xc3\x89";
    // strlwr and wcslwr return their argument; the narrow form lowers ASCII only, while the wide
    // form also lowers É to é.
    EXPECT_EQ(strlwr(narrow), narrow);
    EXPECT_STREQ(narrow, "abc-\xc3\x89");  // bytes beyond ASCII are left alone
    wchar_t wide[] = L"AbC\u00c9";
    EXPECT_EQ(wcslwr(wide), wide);
    EXPECT_STREQ(wide, L"abc\u00e9");
    EXPECT_EQ(strlwr(nullptr), nullptr);

    char upper[] = "AbC";
    wchar_t wupper[] = L"AbC";
    // The upper-case functions return nullptr and leave the text as it was.
    EXPECT_EQ(strupr(upper), nullptr);
    EXPECT_EQ(wcsupr(wupper), nullptr);
    EXPECT_STREQ(upper, "AbC");
    EXPECT_STREQ(wupper, L"AbC");
}

TEST(SafeString, NumberFormatting) {
    // Each case runs through the narrow and the wide formatter of one width; both must give the
    // same code and text.
    struct Case {
        long long value;
        bool wide64;  // through the 64-bit formatters
        // Capacity in characters passed to the formatter; 0 is refused.
        size_t size;
        // Radix 16, 10, 8 and 2 give their own digits, while 3 and 36 give decimal digits; 1 and
        // 37 are refused.
        int radix;
        // 0 on success, 22 on refusal.
        int result;
        const char* text;  // nullptr: buffer untouched
    } cases[] = {
        {255, false, 16, 16, 0, "ff"},
        {255, false, 16, 10, 0, "255"},
        {255, false, 16, 3, 0, "255"},
        {255, false, 16, 36, 0, "255"},
        {255, false, 16, 8, 0, "377"},
        {255, false, 16, 1, 22, nullptr},
        {255, false, 16, 37, 22, nullptr},
        {255, false, 0, 10, 22, nullptr},
        {-1, false, 16, 16, 0, "ffffffff"},
        {-1, true, 17, 16, 0, "ffffffffffffffff"},
        {-1, false, 16, 8, 0, "37777777777"},
        {-42, false, 16, 10, 0, "-42"},
        {-9000000000LL, true, 24, 10, 0, "-9000000000"},
        {5, false, 16, 2, 0, "101"},
        {6, false, 16, 2, 0, "110"},
        {0, false, 16, 2, 0, "0"},
        {-5, false, 40, 2, 0, "11111111111111111111111111111011"},
        {5, false, 3, 2, 0, "10"},  // cut to the most significant digits
        {123456, false, 4, 10, 0, "123"},
        {123456, true, 1, 10, 0, ""},
    };
    // The cases show several rules. A negative value in radix 16, 8 or 2 prints its 32-bit or
    // 64-bit two's-complement pattern, and only radix 10 prints a minus sign. A buffer too small
    // keeps the most significant digits: 5 in binary is "101", and capacity 3 leaves "10" plus the
    // terminator.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " radix " << c.radix << " size " << c.size);
        char narrow[48];
        wchar_t wide[48];
        std::memset(narrow, '#', sizeof narrow);
        std::wmemset(wide, L'#', 48);
        int narrowResult;
        int wideResult;
        if (c.wide64) {
            narrowResult = _i64toa_s(c.value, narrow, c.size, c.radix);
            wideResult = _i64tow_s(c.value, wide, c.size, c.radix);
        } else {
            // Every non-64-bit case value fits an int, so the cast keeps the value.
            narrowResult = _itoa_s(static_cast<int>(c.value), narrow, c.size, c.radix);
            wideResult = _itow_s(static_cast<int>(c.value), wide, c.size, c.radix);
        }
        EXPECT_EQ(narrowResult, c.result);
        EXPECT_EQ(wideResult, c.result);
        if (c.text) {
            EXPECT_STREQ(narrow, c.text);
            const std::string expected(c.text);
            // The expected text is ASCII, so widening it one char at a time gives the wide
            // expectation.
            EXPECT_EQ(std::wstring(wide), std::wstring(expected.begin(), expected.end()));
        } else {
            // A refused call must leave even the first element untouched.
            EXPECT_EQ(narrow[0], '#');
            EXPECT_EQ(wide[0], L'#');
        }
    }
    // A NULL destination is refused with the same code as a bad radix or size.
    EXPECT_EQ(_itoa_s(1, nullptr, 8, 10), 22);
    EXPECT_EQ(_itow_s(1, nullptr, 8, 10), 22);
}

TEST(SafeString, HexHelpers) {
    // Two bytes need four hex digits plus a terminator (5); five characters decode to 5 / 2 = 2
    // bytes.
    EXPECT_EQ(AtlHexEncodeGetRequiredLength(2), 5);
    EXPECT_EQ(AtlHexDecodeGetRequiredLength(5), 2);
    const struct {
        char in;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}, {'G', 0xFF}, {'\xe9', 0xFF}, {'\0', 0xFF}};
    for (const auto& d : digits) EXPECT_EQ(static_cast<unsigned char>(AtlGetHexValue(d.in)), d.value) << d.in;

    // Round trip over every byte value: 256 bytes encode to 512 digits in the 513-character
    // buffer, and the reported length excludes the terminator.
    BYTE bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<BYTE>(i);
    char text[513];
    int textLength = sizeof text;
    ASSERT_TRUE(AtlHexEncode(bytes, 256, text, &textLength));
    EXPECT_EQ(textLength, 512);
    BYTE back[256] = {};
    int backLength = sizeof back;
    ASSERT_TRUE(AtlHexDecode(text, textLength, back, &backLength));
    EXPECT_EQ(backLength, 256);
    EXPECT_EQ(std::memcmp(bytes, back, sizeof bytes), 0);

    int room = 100;
    // A negative source length fails and leaves the caller's room value as it was.
    EXPECT_FALSE(AtlHexEncode(bytes, -1, text, &room));
    EXPECT_EQ(room, 100);
}

TEST(SafeString, WidePrint) {
    const struct {
        std::function<void(wchar_t*)> print;
        const wchar_t* expected;
    } cases[] = {
        {[](wchar_t* d) { _swprintf(d, L"%d apples", 42); }, L"42 apples"},
        {[](wchar_t* d) { _swprintf(d, L"[%ls]", static_cast<const wchar_t*>(nullptr)); }, L"[(null)]"},
        {[](wchar_t* d) { _swprintf(d, L"%ls|%s", L"wide \u4e2d", "narrow \xe4\xb8\xad"); },
         L"wide \u4e2d|narrow \u4e2d"},
        {[](wchar_t* d) { _swprintf(d, L"%lld %llu", -9000000000LL, 18000000000ULL); }, L"-9000000000 18000000000"},
        {[](wchar_t* d) { _swprintf(d, L"%d|%.2f|%5.1e|%ls", 7, 3.14159, 12345.0, L"end"); }, L"7|3.14|1.2e+04|end"},
        {[](wchar_t* d) { _swprintf(d, L"%-4d|%04x|%#o|%%|%c", 7, 255, 8, L'z'); }, L"7   |00ff|010|%|z"},
        {[](wchar_t* d) { _swprintf(d, L"%*d|%.*ls", 3, 1, 2, L"abcdef"); }, L"  1|ab"},
        {[](wchar_t* d) { _swprintf(d, L""); }, L""},
    };
    for (const auto& c : cases) {
        wchar_t out[64];
        // Each case starts from a '#'-filled buffer, so the expected string also shows that a
        // terminator was written.
        std::wmemset(out, L'#', 64);
        c.print(out);
        EXPECT_STREQ(out, c.expected);
    }
    wchar_t out[8] = L"keep";
    // With no size argument the function returns 0 here, and also for a NULL buffer or a NULL
    // format.
    EXPECT_EQ(_swprintf(out, L"%d", 1), 0);
    EXPECT_EQ(_swprintf(nullptr, L"%d", 1), 0);
    EXPECT_EQ(_swprintf(out, nullptr), 0);
}

// The caller's buffer holds the length estimate + 1 characters and nothing more:
// integers count at least 32, text its length (NULL 6), floating values nothing.
TEST(SafeString, WidePrintStaysWithinTheEstimate) {
    // Extra elements after the allowed room; they stay '#' unless the print wrote too far.
    constexpr size_t kGuard = 64;
    const struct {
        const char* name;
        size_t room;  // estimate + 1
        std::function<void(wchar_t*)> print;
        const wchar_t* expected;
    } cases[] = {
        {"integer and six characters", 39, [](wchar_t* d) { _swprintf(d, L"%dabcdef", 5); }, L"5abcdef"},
        {"integer and six characters, then a float", 39, [](wchar_t* d) { _swprintf(d, L"%dabcdef%f", 5, 1e30); }, L""},
        {"NULL text counts six", 7, [](wchar_t* d) { _swprintf(d, L"%ls", static_cast<const wchar_t*>(nullptr)); },
         L"(null)"},
        {"NULL text and a float", 7,
         [](wchar_t* d) { _swprintf(d, L"%ls%f", static_cast<const wchar_t*>(nullptr), 1.0); }, L""},
        {"a float alone", 1, [](wchar_t* d) { _swprintf(d, L"%f", 123456.0); }, L""},
        {"text cut to the precision", 6, [](wchar_t* d) { _swprintf(d, L"%.5ls", L"abcdefgh"); }, L"abcde"},
        {"width wider than the text", 9, [](wchar_t* d) { _swprintf(d, L"%8ls", L"ab"); }, L"      ab"},
        {"narrow text counts its bytes", 4, [](wchar_t* d) { _swprintf(d, L"%s", "\xe4\xb8\xad"); }, L"\u4e2d"},
        {"a float after text is cut", 4, [](wchar_t* d) { _swprintf(d, L"%s%.1f", "abc", 2.5); }, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<wchar_t> buffer(c.room + kGuard, L'#');
        c.print(buffer.data());
        EXPECT_STREQ(buffer.data(), c.expected);
        EXPECT_EQ(std::wstring(buffer.data() + c.room, kGuard), std::wstring(kGuard, L'#')) << "wrote past the room";
    }
}

TEST(SafeString, UnsizedPrintStubsWriteNothing) {
    char narrow[4] = "abc";
    wchar_t wide[4] = L"abc";
    auto stubs = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        // The four sized and counting print functions together return 0 and leave both buffers as
        // "abc".
        int sum = _vsnprintf_s(narrow, 4, 3, fmt, args) + _vsnwprintf_s(wide, 4, 3, L"%d", args) +
                  _vscprintf(fmt, args) + _vscwprintf(L"%d", args);
        va_end(args);
        return sum;
    };
    EXPECT_EQ(stubs("%d", 1), 0);
    EXPECT_STREQ(narrow, "abc");
    EXPECT_STREQ(wide, L"abc");
}

TEST(SafeString, SecureZeroWipesAndReturnsItsPointer) {
    unsigned char secret[32];
    std::memset(secret, 0x5A, sizeof secret);
    // Returns its pointer after zeroing all 32 bytes; a NULL pointer is returned as NULL.
    EXPECT_EQ(RtlSecureZeroMemory(secret, sizeof secret), secret);
    for (unsigned char b : secret) EXPECT_EQ(b, 0);
    EXPECT_EQ(RtlSecureZeroMemory(nullptr, 4), nullptr);
}
