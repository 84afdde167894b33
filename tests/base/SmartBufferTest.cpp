// CSmartBuffer (sizes are the heap's own record, checked with HeapSize after every
// step) and the wide text buffer CVekStringW kept in one.
#include "SmartBuffer.h"
#include "VEKInterface.h"
#include "VekString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Null storage maps to an empty vector, which matches an empty expectation.
std::vector<BYTE> bytesOf(CSmartBuffer& b) {
    const BYTE* p = b.GetBytes();
    return p ? std::vector<BYTE>(p, p + b.GetSize()) : std::vector<BYTE>();
}

// GetSize must equal the process heap's own record for the block, so the buffer allocates exactly
// its size; with no block, the size must be 0.
void expectHeapAgrees(CSmartBuffer& b) {
    if (b.GetAddress())
        EXPECT_EQ(b.GetSize(), HeapSize(GetProcessHeap(), 0, b.GetAddress()));
    else
        EXPECT_EQ(b.GetSize(), 0u);
}

// step runs on a fresh buffer, and expected is its content afterwards.
struct BufferStep {
    const char* name;
    std::function<void(CSmartBuffer&)> step;
    std::vector<BYTE> expected;
};

void PrintTo(const BufferStep& c, std::ostream* os) { *os << c.name; }

class SmartBufferSteps : public ::testing::TestWithParam<BufferStep> {};

TEST_P(SmartBufferSteps, ContentMatchesHeapRecord) {
    CSmartBuffer b;
    GetParam().step(b);
    expectHeapAgrees(b);
    EXPECT_EQ(bytesOf(b), GetParam().expected);
    // The address must be null exactly when the buffer is empty, so emptying steps must free the
    // block rather than keep a zero-size one.
    EXPECT_EQ(b.GetAddress() == nullptr, GetParam().expected.empty());
}

const BYTE kFive[] = {1, 2, 3, 4, 5};

// Alloc zero-fills, and Alloc(0), ReAlloc(0), SetBuffer(nullptr, 0) and Free all leave no block.
const BufferStep kBufferSteps[] = {
    {"New", [](CSmartBuffer&) {}, {}},
    {"AllocZeroFills", [](CSmartBuffer& b) { b.Alloc(4); }, {0, 0, 0, 0}},
    {"AllocZero",
     [](CSmartBuffer& b) {
         b.Alloc(4);
         b.Alloc(0);
     },
     {}},
    {"AppendTwice",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         b.AppendBuffer(kFive, 5);
     },
     {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}},
    {"AppendNullOrZero",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 2);
         // A null source or a zero length appends nothing.
         b.AppendBuffer(nullptr, 3);
         b.AppendBuffer(kFive, 0);
     },
     {1, 2}},
    {"SetReplaces",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         b.SetBuffer(kFive + 3, 2);
     },
     {4, 5}},
    {"SetNullZeroEmpties",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         b.SetBuffer(nullptr, 0);
     },
     {}},
    {"SetItselfUnchanged",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         // Source and destination are the same block, so the contents must survive being set from
         // themselves.
         b.SetBuffer(b.GetAddress(), b.GetSize());
     },
     {1, 2, 3, 4, 5}},
    {"ReAllocShrinks",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         b.ReAlloc(3);
     },
     {1, 2, 3}},
    {"ReAllocGrowsKeepingPrefix",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 2);
         b.ReAlloc(3);
         // Growing keeps the first bytes. The new byte is written here before the check, so its
         // initial value is not tested.
         b.GetBytes()[2] = 9;
     },
     {1, 2, 9}},
    {"ReAllocZeroFrees",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         b.ReAlloc(0);
     },
     {}},
    {"ReAllocOnEmptyAllocates", [](CSmartBuffer& b) { b.ReAlloc(2); }, {0, 0}},
    {"Free",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         b.Free();
         // A second Free on an already empty buffer is expected to do nothing.
         b.Free();
     },
     {}},
    {"AppendOwnBytes",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 3);
         // The row expects 1, 2, 3 twice, so the source must be read before the growing block
         // moves.
         b.AppendBuffer(b.GetBytes(), b.GetSize());
     },
     {1, 2, 3, 1, 2, 3}},
    {"SetOwnTail",
     [](CSmartBuffer& b) {
         b.AppendBuffer(kFive, 5);
         // Sets the buffer from its own last three bytes; 3, 4, 5 must survive replacing the block
         // they came from.
         b.SetBuffer(b.GetBytes() + 2, 3);
     },
     {3, 4, 5}},
};

INSTANTIATE_TEST_SUITE_P(Table, SmartBufferSteps, ::testing::ValuesIn(kBufferSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// GetBuffer returns the bytes copied. It gives 0 for a null destination or one inside the buffer,
// and min(16, requested) otherwise, so 8 gives 8 and 32 gives 16. An empty buffer gives 0.
TEST(SmartBuffer, GetBufferRefusesOverlapAndCopiesMinimum) {
    CSmartBuffer b;
    BYTE sixteen[16];
    for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<BYTE>(i);
    b.SetBuffer(sixteen, 16);
    EXPECT_EQ(b.GetBuffer(b.GetBytes() + 4, 8), 0u);
    EXPECT_EQ(b.GetBuffer(nullptr, 8), 0u);
    BYTE eight[8] = {};
    EXPECT_EQ(b.GetBuffer(eight, 8), 8u);
    EXPECT_EQ(std::memcmp(eight, sixteen, 8), 0);
    BYTE big[32] = {};
    EXPECT_EQ(b.GetBuffer(big, 32), 16u);
    EXPECT_EQ(std::memcmp(big, sixteen, 16), 0);
    CSmartBuffer empty;
    EXPECT_EQ(empty.GetBuffer(big, 32), 0u);
}

// Copy construction and assignment each allocate their own block, so writing through b leaves a[0]
// at 1. Self-assignment keeps a's five bytes.
TEST(SmartBuffer, CopiesAreDeep) {
    CSmartBuffer a;
    a.AppendBuffer(kFive, 5);
    CSmartBuffer b(a);
    CSmartBuffer c;
    c.AppendBuffer(kFive, 1);
    c = a;
    EXPECT_NE(a.GetAddress(), b.GetAddress());
    EXPECT_NE(a.GetAddress(), c.GetAddress());
    b.GetBytes()[0] = 42;
    EXPECT_EQ(a.GetBytes()[0], 1);
    EXPECT_EQ(bytesOf(c), bytesOf(a));
    CSmartBuffer& alias = a;
    a = alias;
    EXPECT_EQ(bytesOf(a), std::vector<BYTE>(kFive, kFive + 5));
    expectHeapAgrees(a);
    expectHeapAgrees(b);
    expectHeapAgrees(c);
}

// Heap-backed sizes hold also for large blocks built from many parts.
TEST(SmartBuffer, ManyAppendsKeepOrder) {
    // 300 parts of 3 bytes make 900 bytes. Each part carries the low and high byte of i, so a
    // misplaced part shows.
    CSmartBuffer b;
    std::vector<BYTE> expected;
    for (int i = 0; i < 300; ++i) {
        const BYTE part[3] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 0xAA};
        b.AppendBuffer(part, 3);
        expected.insert(expected.end(), part, part + 3);
    }
    expectHeapAgrees(b);
    EXPECT_EQ(bytesOf(b), expected);
}

// Reaches CVekStringW's m_pStr and m_smString by casting to this derived type.
struct Peek : CVekStringW {
    static const wchar_t* pStr(const CVekStringW& s) { return static_cast<const Peek&>(s).m_pStr; }
    static CSmartBuffer& buffer(CVekStringW& s) { return static_cast<Peek&>(s).m_smString; }
};

struct VekStringStep {
    const char* name;
    std::function<void(CVekStringW&)> step;
    std::wstring expected;
    // Whether m_pStr is expected to point at the text; it stays null while the string is empty.
    bool pStrSet;
};

void PrintTo(const VekStringStep& c, std::ostream* os) { *os << c.name; }

class VekStringSteps : public ::testing::TestWithParam<VekStringStep> {};

// In every row the buffer holds the text plus a terminator. "abcd" takes (4 + 1) x sizeof(wchar_t)
// bytes, and even the new empty string holds one wchar_t.
TEST_P(VekStringSteps, TextSizeAndTerminator) {
    CVekStringW s;
    GetParam().step(s);
    const std::wstring& expected = GetParam().expected;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(s)), expected);
    EXPECT_EQ(s.GetSize(), static_cast<LONG>(expected.size()));
    CSmartBuffer& buffer = Peek::buffer(s);
    EXPECT_EQ(buffer.GetSize(), (expected.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, buffer.GetAddress()), (expected.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(Peek::pStr(s), GetParam().pStrSet ? static_cast<const wchar_t*>(s) : nullptr);
}

// AddString returns the new length. Null and empty input add nothing and leave m_pStr null, and
// AssignOwnText and AddOwnText take their source from the string being changed.
const VekStringStep kVekStringSteps[] = {
    {"New", [](CVekStringW&) {}, L"", false},
    {"AddTwo",
     [](CVekStringW& s) {
         EXPECT_EQ(s.AddString(L"ab"), 2);
         EXPECT_EQ(s.AddString(L"cd"), 4);
     },
     L"abcd", true},
    {"AddOneCharacter", [](CVekStringW& s) { s.AddString(L"x"); }, L"x", true},
    {"AddNullAndEmpty",
     [](CVekStringW& s) {
         EXPECT_EQ(s.AddString(nullptr), 0);
         EXPECT_EQ(s.AddString(L""), 0);
     },
     L"", false},
    {"Empty",
     [](CVekStringW& s) {
         s.AddString(L"abc");
         s.Empty();
     },
     L"", false},
    {"AssignText",
     [](CVekStringW& s) {
         s.AddString(L"old");
         s = L"new text";
     },
     L"new text", true},
    {"AssignNull",
     [](CVekStringW& s) {
         s.AddString(L"old");
         s = static_cast<const wchar_t*>(nullptr);
     },
     L"", false},
    {"AssignOther",
     [](CVekStringW& s) {
         CVekStringW o;
         o.AddString(L"other");
         s = o;
     },
     L"other", true},
    {"SelfAssign",
     [](CVekStringW& s) {
         s.AddString(L"self");
         CVekStringW& a = s;
         s = a;
     },
     L"self", true},
    {"AssignOwnText",
     [](CVekStringW& s) {
         s.AddString(L"abcdef");
         // Assigns from inside its own buffer, two characters in, so cdef must be read out before
         // the buffer is replaced.
         s = static_cast<const wchar_t*>(s) + 2;
     },
     L"cdef", true},
    {"AddOwnText",
     [](CVekStringW& s) {
         s.AddString(L"ab");
         s.AddString(s);
     },
     L"abab", true},
    {"NonAscii", [](CVekStringW& s) { s.AddString(L"\u4e2d\U0001F600"); }, L"\u4e2d\U0001F600", true},
};

INSTANTIATE_TEST_SUITE_P(Table, VekStringSteps, ::testing::ValuesIn(kVekStringSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// The copy holds its own text at a different address. Copying an empty string keeps m_pStr null
// and the size 0.
TEST(VekString, CopyConstructionOwnsItsText) {
    CVekStringW a;
    a.AddString(L"copied");
    CVekStringW b(a);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(b)), L"copied");
    EXPECT_NE(static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b));
    EXPECT_EQ(Peek::pStr(b), static_cast<const wchar_t*>(b));
    CVekStringW empty;
    CVekStringW c(empty);
    EXPECT_EQ(Peek::pStr(c), nullptr);
    EXPECT_EQ(c.GetSize(), 0);
}

// Compare against nullptr gives 1, and TRUE as the second argument ignores case. A proper prefix
// sorts first, and ignoring case, Token sorts after a.
TEST(VekString, CompareTable) {
    CVekStringW s;
    s.AddString(L"Token");
    EXPECT_EQ(s.Compare(nullptr, FALSE), 1);
    EXPECT_EQ(s.Compare(L"Token", FALSE), 0);
    EXPECT_NE(s.Compare(L"token", FALSE), 0);
    EXPECT_EQ(s.Compare(L"token", TRUE), 0);
    EXPECT_EQ(s.CompareNoCase(L"TOKEN"), 0);
    EXPECT_LT(s.Compare(L"Tokens", FALSE), 0);
    EXPECT_GT(s.CompareNoCase(L"a"), 0);
}

}  // namespace
