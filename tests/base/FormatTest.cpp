// CString::Format in either build flavour: "%s" takes wide text, the estimate
// reserves enough for every supported conversion, and the block ends exact.
#include "VEKCstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// format runs one Format call on the string and returns its result; expected is the full text
// afterwards.
struct FormatCase {
    const char* name;
    std::function<BOOL(CString&)> format;
    std::wstring expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Format : public ::testing::TestWithParam<FormatCase> {};

// Each row runs twice, once from an empty string and once from a longer earlier text, so both
// growing and reusing a block are covered. GetAllocLength equal to GetLength checks that the block
// is trimmed to the result.
TEST_P(Format, PrintsAndEndsExact) {
    for (const wchar_t* start : {L"", L"a previous text much longer than most results of the table, to be reused"}) {
        CString s(start);
        EXPECT_TRUE(GetParam().format(s));
        EXPECT_EQ(std::wstring(static_cast<LPCTSTR>(s)), GetParam().expected);
        EXPECT_EQ(s.GetLength(), static_cast<int>(GetParam().expected.size()));
        EXPECT_EQ(s.GetAllocLength(), s.GetLength());
    }
}

// This text is longer than the reused start text, so this row must grow the block.
const std::wstring kLong(1000, L'w');

// The rows cover width, precision, star arguments, integers, characters, and narrow or wide
// strings. In .010 the leading zero is part of the decimal precision 10. INT_MIN is written
// -2147483647 - 1 because 2147483648 alone does not fit an int.
const FormatCase kFormats[] = {
    {"WideString", [](CString& s) { return s.Format(L"<%s>", L"wide"); }, L"<wide>"},
    {"TwoStrings", [](CString& s) { return s.Format(L"%s=%s", L"key", L"value"); }, L"key=value"},
    {"PercentPercentS", [](CString& s) { return s.Format(L"%%s"); }, L"%ls"},
    {"Percent", [](CString& s) { return s.Format(L"100%%"); }, L"100%"},
    {"EmptyFormat", [](CString& s) { return s.Format(L""); }, L""},
    {"NullString", [](CString& s) { return s.Format(L"%s", static_cast<const wchar_t*>(nullptr)); }, L"(null)"},
    {"LeftJustifiedWidth40", [](CString& s) { return s.Format(L"%-40ls|", L"abc"); },
     L"abc" + std::wstring(37, L' ') + L"|"},
    {"Precision", [](CString& s) { return s.Format(L"%.2ls", L"abcdef"); }, L"ab"},
    {"PrecisionWithLeadingZeroIsDecimal", [](CString& s) { return s.Format(L"%.010ls", L"abcdefghijkl"); },
     L"abcdefghij"},
    {"StarWidthAndPrecision", [](CString& s) { return s.Format(L"[%*d][%.*ls]", 5, 42, 3, L"abcdef"); },
     L"[   42][abc]"},
    {"Integers", [](CString& s) { return s.Format(L"%d %i %u %x %X %o", -7, 8, 9u, 255, 255, 8); }, L"-7 8 9 ff FF 10"},
    {"IntMin", [](CString& s) { return s.Format(L"%d", -2147483647 - 1); }, L"-2147483648"},
    {"WideInteger", [](CString& s) { return s.Format(L"%60d", 1); }, std::wstring(59, L' ') + L"1"},
    {"LongWithL", [](CString& s) { return s.Format(L"%ld", 1234567890123L); }, L"1234567890123"},
    {"AlternateHex", [](CString& s) { return s.Format(L"%#x", 255); }, L"0xff"},
    {"ZeroPadded", [](CString& s) { return s.Format(L"%08d", 42); }, L"00000042"},
    {"Characters", [](CString& s) { return s.Format(L"%c%lc%5c", 'a', L'\u00e9', 'z'); }, L"a\u00e9    z"},
    {"NarrowMarked", [](CString& s) { return s.Format(L"%hs", "narrow"); }, L"narrow"},
    // Only the bare "%s" is rewritten; with a width the platform's narrow meaning stays.
    {"NarrowWithWidth", [](CString& s) { return s.Format(L"%-4s|", "ab"); }, L"ab  |"},
    {"UpperSIsWide", [](CString& s) { return s.Format(L"%3S|", L"w"); }, L"  w|"},
    {"WideMarked", [](CString& s) { return s.Format(L"%ls", L"marked"); }, L"marked"},
    {"LongArgument", [](CString& s) { return s.Format(L"%s!", kLong.c_str()); }, kLong + L"!"},
    {"Mixed", [](CString& s) { return s.Format(L"%s(%d): %s", L"file.cpp", 12, L"\u4e2d"); }, L"file.cpp(12): \u4e2d"},
};

// Each instance is named after its row, for example Table/Format.PrintsAndEndsExact/Integers.
INSTANTIATE_TEST_SUITE_P(Table, Format, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// %p output is platform-defined, so the expected text comes from swprintf on the same pointer.
TEST(FormatPointer, PrintsAddress) {
    CString s;
    int x = 0;
    EXPECT_TRUE(s.Format(L"%p", static_cast<void*>(&x)));
    // 64 wide characters is ample for one printed pointer.
    wchar_t expected[64];
    swprintf(expected, 64, L"%p", static_cast<void*>(&x));
    EXPECT_EQ(std::wstring(static_cast<LPCTSTR>(s)), expected);
}

}  // namespace
