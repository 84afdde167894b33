// Java's UTF-16 and the wide text of the bridge: surrogate pairs, the ends of the
// code space, and the text no wide C string can carry.
#include "ResultFetch.h"
#include "Utf16Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Units = std::vector<uint16_t>;

struct RoundTrip {
    const char* name;
    Units utf16;
    std::wstring wide;
};

// Cases print as their names in test listings.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class Utf16RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Utf16RoundTrip, ConvertsBothWays) {
    const RoundTrip& c = GetParam();
    // Starts non-empty so the test also proves the conversion replaces the output instead of
    // appending to it.
    std::wstring wide = L"stale";
    ASSERT_TRUE(Utf16ToWide(c.utf16.data(), c.utf16.size(), wide));
    EXPECT_EQ(wide, c.wide);
    // The reverse direction must give back the very same units: for example, wide U+1F600 must
    // become exactly D83D DE00.
    EXPECT_EQ(WideToUtf16(c.wide.data(), c.wide.size()), c.utf16);
}

// The pairs follow the UTF-16 rule. For 0x1F600, subtract 0x10000 to get 0xF600; its top ten bits
// 0x3D give the high unit 0xD800+0x3D = 0xD83D, and its low ten bits 0x200 give the low unit
// 0xDC00+0x200 = 0xDE00. For 0x10FFFF both halves are 0x3FF, giving DBFF DFFF. The wide side holds
// one wchar_t per code point.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf16RoundTrip,
    ::testing::Values(RoundTrip{"Ascii", {0x0061}, L"a"}, RoundTrip{"Chinese", {0x7B7E, 0x540D}, L"签名"},
                      RoundTrip{"Emoji", {0xD83D, 0xDE00}, std::wstring(1, wchar_t(0x1F600))},
                      RoundTrip{"FirstSupplementary", {0xD800, 0xDC00}, std::wstring(1, wchar_t(0x10000))},
                      RoundTrip{"LastCodePoint", {0xDBFF, 0xDFFF}, std::wstring(1, wchar_t(0x10FFFF))},
                      RoundTrip{"LastBmp", {0xFFFF}, std::wstring(1, wchar_t(0xFFFF))},
                      RoundTrip{"PairAmidText", {0x0061, 0xD83D, 0xDE00, 0x0062}, L"a\U0001F600b"},
                      RoundTrip{"Empty", {}, L""}),
    [](const auto& info) { return std::string(info.param.name); });

// Input the conversion must refuse: surrogates that do not form a high-then-low pair, and NUL
// units, which a NUL-terminated wide C string cannot carry.
struct Unconvertible {
    const char* name;
    Units utf16;
};

void PrintTo(const Unconvertible& c, std::ostream* os) { *os << c.name; }

class Utf16Unconvertible : public ::testing::TestWithParam<Unconvertible> {};

// Besides the false result, the output starts as "stale" and must end empty, so a failed
// conversion leaves no partial text behind.
TEST_P(Utf16Unconvertible, GivesEmptyText) {
    const Unconvertible& c = GetParam();
    std::wstring wide = L"stale";
    EXPECT_FALSE(Utf16ToWide(c.utf16.data(), c.utf16.size(), wide));
    EXPECT_TRUE(wide.empty());
}

// ReversedPair is a low then a high, so neither is paired. In TwoHighs the first high is followed
// by another high, so it stays lone even though a valid pair comes after it.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf16Unconvertible,
    ::testing::Values(Unconvertible{"LoneHigh", {0xD800}}, Unconvertible{"LoneHighBeforeText", {0xD83D, 0x0061}},
                      Unconvertible{"LoneHighAtEnd", {0x0061, 0xDBFF}}, Unconvertible{"LoneLow", {0xDE00}},
                      Unconvertible{"ReversedPair", {0xDE00, 0xD83D}},
                      Unconvertible{"TwoHighs", {0xD83D, 0xD83D, 0xDE00}}, Unconvertible{"Nul", {0x0000}},
                      Unconvertible{"NulInside", {0x0061, 0x0000, 0x0062}}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x110000 is one past the last code point 0x10FFFF. Each out-of-range value becomes a single
// 0xFFFD unit, while the 'a' between them passes through unchanged.
TEST(WideToUtf16, ValuesPastTheCodeSpaceBecomeTheReplacementCharacter) {
    const std::wstring wide = {wchar_t(0x110000), L'a', wchar_t(0x7FFFFFFF)};
    EXPECT_EQ(WideToUtf16(wide.data(), wide.size()), (Units{0xFFFD, 0x0061, 0xFFFD}));
}

// A getter of the two-call convention, scripted: the codes of its two calls and the
// size it reports; the fetch writes `text` filling all the bytes it is told.
struct FetchCase {
    const char* name;
    // Return code of the first call, the one with a null buffer.
    int sizeCode;
    // Size the first call writes back; zero and negative sizes are tried too.
    int reportedSize;
    // Return code of the second call, the one that fills the buffer.
    int fetchCode;
    std::string expected;  // empty: the fetch fails
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class FetchTextTest : public ::testing::TestWithParam<FetchCase> {};

TEST_P(FetchTextTest, FollowsTheTwoCallConvention) {
    const FetchCase& c = GetParam();
    int calls = 0;
    // The getter is first called with a null buffer to learn the size, then with a buffer and that
    // size as the length.
    const std::vector<char> text = FetchText([&](char* buffer, int* length) {
        ++calls;
        if (!buffer) {
            *length = c.reportedSize;
            return c.sizeCode;
        }
        EXPECT_EQ(*length, c.reportedSize);
        // Fills every byte it is told with 'x' and writes no terminator, so reading back "xxx"
        // means the returned text ends with a NUL past the three bytes written.
        std::memset(buffer, 'x', static_cast<size_t>(*length));
        return c.fetchCode;
    });
    EXPECT_EQ(text.empty() ? std::string() : std::string(text.data()), c.expected);
    // The second call happens only after a successful size query with a positive size;
    // SizeQueryFails (code 4), ZeroSize and NegativeSize stop after one call.
    EXPECT_EQ(calls, c.sizeCode == 0 && c.reportedSize > 0 ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Getter, FetchTextTest,
                         ::testing::Values(FetchCase{"SizeQueryFails", 4, 8, 0, ""}, FetchCase{"ZeroSize", 0, 0, 0, ""},
                                           FetchCase{"NegativeSize", 0, -1, 0, ""},
                                           FetchCase{"FetchFails", 0, 3, 5, ""},
                                           FetchCase{"BufferFilledToTheEndStaysTerminated", 0, 3, 0, "xxx"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
