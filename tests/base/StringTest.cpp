// Wide and narrow strings: lifecycle, lengths, deep copies, appends, direct writing,
// conversions in the environment's locale and self-assignment.
#include "PublicFun.h"
#include "TestSupport.h"
#include "VEKCstring.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>

namespace {

// Reads the counted header without changing the string.
struct Peek : CString {
    // Peek adds no members, so downcasting to it only opens the protected GetData; the header it
    // returns is the string's own, read without changing it.
    static const CStringData* header(const CString& s) { return static_cast<const Peek&>(s).GetData(); }
};

// Copies up to the first NUL, so comparisons see what a C-string reader sees, not the recorded
// length.
std::wstring text(const CString& s) { return std::wstring(static_cast<LPCTSTR>(s)); }

// One table row. The test runs step on a default-constructed string, then checks text, length,
// emptiness and terminator, and checks capacity too unless allocLength is negative.
struct LifecycleCase {
    const char* name;
    std::function<void(CString&)> step;
    const wchar_t* expected;
    int allocLength;  // -1: not checked
};

// Lets gtest name a failing row by its name instead of dumping the bytes of the std::function.
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class StringLifecycle : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(StringLifecycle, LengthTextAndCapacity) {
    CString s;
    GetParam().step(s);
    // Even an empty string must give a readable pointer, since every check below reads through it.
    ASSERT_NE(static_cast<LPCTSTR>(s), nullptr);
    EXPECT_EQ(text(s), GetParam().expected);
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::wcslen(GetParam().expected)));
    EXPECT_EQ(s.IsEmpty(), std::wcslen(GetParam().expected) == 0);
    if (GetParam().allocLength >= 0) {
        EXPECT_EQ(s.GetAllocLength(), GetParam().allocLength);
    }
    // The terminator must sit exactly at GetLength, so the recorded length and the text agree.
    EXPECT_EQ(static_cast<LPCTSTR>(s)[s.GetLength()], L'\0');
}

const LifecycleCase kLifecycle[] = {
    {"Default", [](CString&) {}, L"", 0},
    {"AssignNull",
     [](CString& s) {
         s = L"abc";
         // Assigning null empties the string; the row expects capacity 0, so the old block is not
         // kept as spare room.
         s = static_cast<LPCTSTR>(nullptr);
     },
     L"", 0},
    {"AssignEmptyText",
     [](CString& s) {
         s = L"abc";
         s = L"";
     },
     L"", 0},
    {"AssignUnconvertible",
     [](CString& s) {
         s = L"abc";
         // A narrow text that the conversion rejects leaves the string empty, holding neither the
         // old text nor a partial result.
         s = static_cast<LPCSTR>("\xff\xfe");
     },
     L"", 0},
    {"Empty",
     [](CString& s) {
         s = L"abc";
         s.Empty();
     },
     L"", 0},
    {"EmptyOnEmpty", [](CString& s) { s.Empty(); }, L"", 0},
    {"AssignText", [](CString& s) { s = L"hello"; }, L"hello", 5},
    {"ShorterAssignKeepsLengthsEqual",
     [](CString& s) {
         s = L"a long text";
         // After the shorter assignment the recorded capacity is 2, not 11, which
         // AppendBeyondLengthReallocatesToExactSize relies on.
         s = L"ab";
     },
     L"ab", 2},
    {"AppendStopsAtNul",
     [](CString& s) {
         s = L"x";
         // The count 5 covers "ab\0cd", but appending stops at the NUL, so only "ab" lands and the
         // length becomes 3.
         s.Append(L"ab\0cd", 5);
     },
     L"xab", 3},
    {"AppendFirstN", [](CString& s) { s.Append(L"abcdef", 3); }, L"abc", 3},
    {"AppendNull",
     [](CString& s) {
         s = L"x";
         // A null source with a nonzero count leaves the string unchanged.
         s.Append(nullptr, 3);
     },
     L"x", 1},
    {"AppendZero",
     [](CString& s) {
         s = L"x";
         s.Append(L"abc", 0);
     },
     L"x", 1},
    {"PlusEquals",
     [](CString& s) {
         s = L"ab";
         s += CString(L"cd");
     },
     L"abcd", 4},
    {"PlusEqualsEmpty",
     [](CString& s) {
         s = L"ab";
         s += CString();
     },
     L"ab", 2},
    {"NarrowAscii", [](CString& s) { s = static_cast<LPCSTR>("plain"); }, L"plain", 5},
    {"NarrowUtf8", [](CString& s) { s = static_cast<LPCSTR>("h\xc3\xa9"); }, L"h\u00e9", 2},
    {"ReleaseBufferFromText",
     [](CString& s) {
         s = L"abcdef";
         // A NUL written at index 2, followed by ReleaseBuffer with no length, makes the length be
         // measured from the text: 2, and the expected capacity is 2 as well.
         s.GetBuffer()[2] = 0;
         s.ReleaseBuffer();
     },
     L"ab", 2},
    {"ReleaseBufferExplicit",
     [](CString& s) {
         s = L"abcdef";
         // An explicit length of 3 cuts the six-character text without any write into the buffer.
         s.ReleaseBuffer(3);
     },
     L"abc", 3},
};

// Test names come from the row names, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, StringLifecycle, ::testing::ValuesIn(kLifecycle),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(String, CopiesAreDeep) {
    CString a(L"original");
    CString b(a);
    CString c;
    c = a;
    // Distinct pointers show that copy construction and assignment each give the copy a block of
    // its own.
    EXPECT_NE(static_cast<LPCTSTR>(a), static_cast<LPCTSTR>(b));
    EXPECT_NE(static_cast<LPCTSTR>(a), static_cast<LPCTSTR>(c));
    b.GetBuffer()[0] = L'X';
    c += CString(L"!");
    EXPECT_EQ(text(a), L"original");
    EXPECT_EQ(text(b), L"Xriginal");
    EXPECT_EQ(text(c), L"original!");
    // A count of 1 on each header shows that neither block is shared after the writes.
    EXPECT_EQ(Peek::header(a)->nRefs, 1);
    EXPECT_EQ(Peek::header(b)->nRefs, 1);

    CStringA na("narrow");
    CStringA nb(na);
    nb.GetBuffer()[0] = 'N';
    EXPECT_STREQ(na.GetString(), "narrow");
    EXPECT_STREQ(nb.GetString(), "Narrow");
}

TEST(String, EmptyStringsShareTheUnwrittenInstance) {
    CString a, b;
    EXPECT_EQ(static_cast<LPCTSTR>(a), static_cast<LPCTSTR>(b));
    // The shared empty instance has a negative count, while an owned block counts 1.
    EXPECT_LT(Peek::header(a)->nRefs, 0);
    a = L"x";
    a.Empty();
    EXPECT_EQ(static_cast<LPCTSTR>(a), static_cast<LPCTSTR>(b));
    // Formatting an empty pattern succeeds without writing into the shared instance: afterwards
    // b's header still has count -1 and length 0.
    EXPECT_TRUE(a.Format(L""));
    EXPECT_EQ(Peek::header(b)->nRefs, -1);
    EXPECT_EQ(Peek::header(b)->nDataLength, 0);
}

TEST(String, AppendBeyondLengthReallocatesToExactSize) {
    CString s(L"abcdefgh");
    s = L"abc";  // the block stays, recorded capacity drops to 3
    const LPCTSTR before = s;
    EXPECT_EQ(s.GetAllocLength(), 3);
    // Capacity is recorded as 3, so appending one character takes a new block sized exactly 4, and
    // the pointer changes even though the old block held eight characters.
    s.Append(L"d", 1);
    EXPECT_NE(static_cast<LPCTSTR>(s), before);
    EXPECT_EQ(text(s), L"abcd");
    EXPECT_EQ(s.GetAllocLength(), 4);
}

TEST(String, GetBufferReportsCapacityUntilReleased) {
    CString s(L"0123456789");
    // Until release, GetBuffer(100) reports both length and capacity as 100, while the old text
    // stays readable at the start.
    LPTSTR p = s.GetBuffer(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.GetLength(), 100);
    EXPECT_EQ(s.GetAllocLength(), 100);
    EXPECT_EQ(std::wstring(p), L"0123456789");
    std::wcscpy(p + 10, L"abc");
    // With no argument, the length is measured up to the first NUL: 10 + 3 = 13.
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 13);
    EXPECT_EQ(text(s), L"0123456789abc");
    // A smaller request keeps the block and the length.
    EXPECT_EQ(s.GetBuffer(5), static_cast<LPCTSTR>(s));
    EXPECT_EQ(s.GetLength(), 13);
}

TEST(String, SelfAssignmentKeepsText) {
    CString s(L"keep me");
    CString& alias = s;
    s = alias;
    EXPECT_EQ(text(s), L"keep me");
    s = static_cast<LPCTSTR>(s);
    EXPECT_EQ(text(s), L"keep me");
    s = static_cast<LPCTSTR>(s) + 5;  // a tail of its own block
    EXPECT_EQ(text(s), L"me");
    s = L"abc";
    // s += s reads from the block it writes into; the result must be the doubled text, "abcabc".
    s += s;
    EXPECT_EQ(text(s), L"abcabc");
    // The source is s's own text from index 3 (its second "abc"), so appending 3 characters gives
    // "abcabcabc".
    s.Append(static_cast<LPCTSTR>(s) + 3, 3);
    EXPECT_EQ(text(s), L"abcabcabc");

    s = L"abc";
    // Both arguments point into s itself; the expected "<abc|bc>" shows that they are read from
    // the old text before the result replaces it.
    EXPECT_TRUE(s.Format(L"<%s|%s>", static_cast<LPCTSTR>(s), static_cast<LPCTSTR>(s) + 1));
    EXPECT_EQ(text(s), L"<abc|bc>");

    CStringA n("narrow");
    CStringA& nalias = n;
    n = nalias;
    EXPECT_STREQ(n.GetString(), "narrow");
    n = n.GetString() + 3;
    EXPECT_STREQ(n.GetString(), "row");
    n += n.GetString();
    EXPECT_STREQ(n.GetString(), "rowrow");
}

TEST(String, CompareOrders) {
    const CString s(L"Beta");
    EXPECT_EQ(s.Compare(L"Beta"), 0);
    // Uppercase B sorts before lowercase b, so Compare orders by character code and does not fold
    // case.
    EXPECT_LT(s.Compare(L"beta"), 0);
    EXPECT_GT(s.Compare(L"Alpha"), 0);
    EXPECT_EQ(s.CompareNoCase(L"bETA"), 0);
    EXPECT_LT(s.CompareNoCase(L"gamma"), 0);
    // A null argument sorts below any string, the empty one included.
    EXPECT_GT(s.Compare(nullptr), 0);
    EXPECT_GT(CString().CompareNoCase(nullptr), 0);
}

TEST(StringA, LifecycleAndAppend) {
    CStringA s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.GetString(), "");
    s = "abc";
    s += "def";
    s += static_cast<LPCSTR>(nullptr);
    EXPECT_STREQ(s.GetString(), "abcdef");
    // As in the wide case, appending stops at the embedded NUL: "gh" is added and the length is 8.
    s.Append("gh\0ij", 5);
    EXPECT_STREQ(s.GetString(), "abcdefgh");
    EXPECT_EQ(s.GetLength(), 8);
    s.Empty();
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(static_cast<LPCSTR>(s), "");
}

struct ConversionCase {
    const char* narrow;
    const wchar_t* wide;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.narrow; }

class WidthConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(WidthConversion, BothDirectionsAndPublicHelpers) {
    const auto& c = GetParam();
    EXPECT_EQ(text(CString(c.narrow)), c.wide);
    CString assigned(L"previous text that is longer");
    assigned = c.narrow;
    EXPECT_EQ(text(assigned), c.wide);
    // Converting into a string that held a longer text leaves capacity equal to the new length.
    EXPECT_EQ(assigned.GetAllocLength(), assigned.GetLength());

    EXPECT_STREQ(CStringA(c.wide).GetString(), c.narrow);
    CStringA narrow("previous");
    narrow = c.wide;
    EXPECT_STREQ(narrow.GetString(), c.narrow);

    CString viaHelper;
    // The helpers are expected to return 0 here, and also for the null inputs in
    // InvalidSequencesGiveEmpty.
    EXPECT_EQ(CPublicFun::UTF8ToUnicode(c.narrow, viaHelper), 0u);
    EXPECT_EQ(text(viaHelper), c.wide);
    CStringA back;
    EXPECT_EQ(CPublicFun::UnicodeToUTF8(c.wide, back), 0u);
    EXPECT_STREQ(back.GetString(), c.narrow);
    EXPECT_EQ(CPublicFun::AnsiToUnicode(c.narrow), c.wide);
}

const ConversionCase kConversions[] = {
    {"", L""},
    {"a", L"a"},
    {"ab\xe2\x82\xac\xe2\x82\xac"
     "c",
     L"ab\u20ac\u20acc"},
    {"\xe4\xb8\xad\xe6\x96\x87", L"\u4e2d\u6587"},
    {"\xf0\x9f\x98\x80!", L"\U0001F600!"},
};

// No name generator, so gtest numbers the rows.
INSTANTIATE_TEST_SUITE_P(Table, WidthConversion, ::testing::ValuesIn(kConversions));

TEST(WidthConversion, InvalidSequencesGiveEmpty) {
    // One malformed sequence makes the whole conversion empty; the valid prefix "ok" is not kept.
    EXPECT_EQ(CString(static_cast<LPCSTR>("ok\xc3(")).GetLength(), 0);
    EXPECT_EQ(CPublicFun::AnsiToUnicode("ok\xc3("), L"");
    CString s;
    EXPECT_EQ(CPublicFun::UTF8ToUnicode(nullptr, s), 0u);
    EXPECT_TRUE(s.IsEmpty());
    CStringA a;
    EXPECT_EQ(CPublicFun::UnicodeToUTF8(nullptr, a), 0u);
    EXPECT_TRUE(a.IsEmpty());
    // A lone surrogate has no narrow form.
    EXPECT_EQ(CStringA(static_cast<LPCWSTR>(L"a\xD800")).GetLength(), 0);
}

// In a fresh process the library sets the locale itself before measuring.
TEST(WidthConversion, FirstCallOfAProcessConverts) {
    // LANG sets a UTF-8 locale and LC_ALL and LC_CTYPE are cleared, so only LANG can decide the
    // locale the fresh process picks.
    const auto wide = vektest::runProcess({vektest::builtFile("base_fresh_convert"), "wide",
                                           "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                           "a"},
                                          {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="}, std::chrono::seconds(20));
    ASSERT_TRUE(wide.exited) << wide.output;
    // The expected line is the character count, then one hex value per character: five characters
    // from a nine-byte argument.
    EXPECT_EQ(wide.output, "5 E9 E9 E9 E9 61\n");
    const auto narrow = vektest::runProcess({vektest::builtFile("base_fresh_convert"), "narrow"},
                                            {"LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE="}, std::chrono::seconds(20));
    ASSERT_TRUE(narrow.exited) << narrow.output;
    EXPECT_EQ(narrow.output, "9 61 62 E2 82 AC E2 82 AC 63\n");
}

TEST(MyReplace, ReplacesEveryOccurrence) {
    struct Case {
        std::wstring in, from, to, out;
    } cases[] = {
        {L"%s and %s", L"%s", L"%ls", L"%ls and %ls"},
        {L"%%s", L"%s", L"%ls", L"%%ls"},
        {L"none", L"%s", L"%ls", L"none"},
        {L"aab", L"ab", L"a", L"aa"},
        {L"abb", L"ab", L"a", L"a"},
        {L"xx", L"x", L"xx", L"xxxx"},
    };
    // Replacement resumes after the inserted text: "xx" with x→xx gives four x rather than
    // looping, and "aab" with ab→a gives "aa" without rescanning down to "a".
    for (auto& c : cases) {
        std::wstring s = c.in;
        EXPECT_EQ(my_replace(s, c.from, c.to), 0);
        EXPECT_EQ(s, c.out) << std::string(c.in.begin(), c.in.end());
    }
}

}  // namespace

namespace {

// Without the consistency checks, broken contracts stay inside the block.
TEST(UncheckedString, ReleaseBeyondCapacityClamps) {
    CString s(L"abc");
    // In this build, releasing past capacity keeps length 3 and the text, while the checked build
    // ends the process.
    s.ReleaseBuffer(10);
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(std::wstring(static_cast<LPCTSTR>(s)), L"abc");
    // A negative request returns null and leaves the text as it was.
    EXPECT_EQ(s.GetBuffer(-1), nullptr);
    EXPECT_EQ(std::wstring(static_cast<LPCTSTR>(s)), L"abc");
}

TEST(UncheckedString, UnsupportedConversionsCutTheOutput) {
    struct Case {
        const char* name;
        std::function<BOOL(CString&)> format;
        std::wstring full;
    } cases[] = {
        {"Float", [](CString& s) { return s.Format(L"v=%f;", 1.5); }, L"v=1.500000;"},
        {"LongLongThenString", [](CString& s) { return s.Format(L"x%lld%s", 12345LL, L"tail"); }, L"x12345tail"},
        {"SizeT", [](CString& s) { return s.Format(L"%zu and %d", static_cast<size_t>(7), 8); }, L"7 and 8"},
    };
    for (auto& c : cases) {
        // Starting from "previous" shows the old text is replaced: a leftover would fail the
        // prefix check.
        CString s(L"previous");
        EXPECT_TRUE(c.format(s)) << c.name;
        const std::wstring got(static_cast<LPCTSTR>(s));
        // Only a prefix of the full output is required, because an unsupported conversion may cut
        // the text where it occurs; the length must match whatever was kept.
        EXPECT_EQ(c.full.compare(0, got.size(), got), 0) << c.name;
        EXPECT_EQ(s.GetLength(), static_cast<int>(got.size())) << c.name;
    }
}

}  // namespace
