// The four ways a text result reaches the caller: plain, terminated, zero-filled and the
// cached certificate list (a zero-filled copy of the cache), and the getters' frame
// around them. Buffers start as 0xAA.
#include "ResultCopy.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using vektk::CopyKind;
using vektk::CopyResult;
using vektk::HandOutText;

// Ten distinct digits, so a copy that is shortened or shifted shows up in the byte comparison.
const std::string kText = "0123456789";  // L = 10
// Must equal `kText.size()`; the case table computes its lengths from it.
constexpr int L = 10;
// The refusal code depends on the kind: `Plain` and `Terminated` return `kSmall`, while
// `ZeroFilled` returns `kSmallE`.
constexpr ULONG kSmall = XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH;
constexpr ULONG kSmallE = VekError::kBufferTooSmall;

// One call to `CopyResult` on `kText` with length `n`. The expectations are the result, the stored
// length, the leading bytes written and the number of zeros that follow them.
struct CopyCase {
    const char* name;
    CopyKind kind;
    int n;  // length passed in
    ULONG result;
    int stored;           // length afterwards
    std::string written;  // expected first bytes of the buffer; the rest stays 0xAA
    int zeroed;           // bytes after the text that must be zero (zero-filled kinds)
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class ResultCopy : public testing::TestWithParam<CopyCase> {};

// Checks the buffer in three zones: the written text, then `zeroed` zero bytes, then 0xAA up to
// the end. The last loop uses ASSERT so that a stray write reports one byte, not up to 110.
TEST_P(ResultCopy, FetchWithLength) {
    const CopyCase& c = GetParam();
    // 110 bytes, so even the largest `n`, which is L+100, stays within the real buffer.
    std::vector<char> buffer(L + 100, static_cast<char>(0xAA));
    int length = c.n;
    EXPECT_EQ(CopyResult(c.kind, kText, buffer.data(), &length), c.result);
    EXPECT_EQ(length, c.stored);
    const size_t textEnd = c.written.size();
    EXPECT_EQ(std::string(buffer.data(), textEnd), c.written);
    for (size_t i = textEnd; i < textEnd + static_cast<size_t>(c.zeroed); ++i)
        EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    for (size_t i = textEnd + static_cast<size_t>(c.zeroed); i < buffer.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0xAA) << "byte " << i;
}

// `written` has size 0, so the checks for untouched bytes start at byte 0 and cover the whole
// buffer.
const std::string untouched;

// Worked cases: `Plain` with n=10 is refused even though it writes no terminator, and stores 11.
// With n=11 it writes 10 bytes, stores 10 and leaves byte 10 as 0xAA. `Terminated` with n=11
// writes a NUL at byte 10 and stores 11. `ZeroFilled` with n=110 zeros bytes 10 to 109 and stores
// 110. Zero and negative lengths are refused like n=10.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ResultCopy,
    testing::Values(CopyCase{"PlainExactLengthRefused", CopyKind::Plain, L, kSmall, L + 1, untouched, 0},
                    CopyCase{"PlainOneMore", CopyKind::Plain, L + 1, 0, L, kText, 0},
                    CopyCase{"PlainLarge", CopyKind::Plain, L + 100, 0, L, kText, 0},
                    CopyCase{"PlainZero", CopyKind::Plain, 0, kSmall, L + 1, untouched, 0},
                    CopyCase{"PlainNegative", CopyKind::Plain, -5, kSmall, L + 1, untouched, 0},
                    CopyCase{"TerminatedExactLengthRefused", CopyKind::Terminated, L, kSmall, L + 1, untouched, 0},
                    CopyCase{"TerminatedOneMore", CopyKind::Terminated, L + 1, 0, L + 1, kText, 1},
                    CopyCase{"TerminatedLarge", CopyKind::Terminated, L + 100, 0, L + 1, kText, 1},
                    CopyCase{"ZeroFilledExactLengthRefused", CopyKind::ZeroFilled, L, kSmallE, L + 1, untouched, 0},
                    CopyCase{"ZeroFilledOneMore", CopyKind::ZeroFilled, L + 1, 0, L + 1, kText, 1},
                    CopyCase{"ZeroFilledLargeClearsAllN", CopyKind::ZeroFilled, L + 100, 0, L + 100, kText, 100}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// A NULL buffer is a size query whatever length is passed in. For example, 3 in gives 11 out for
// the ten-byte text, and 0 in gives 1 for empty text, with result 0 for every kind.
TEST(ResultCopySizeQuery, EveryKindStoresLengthPlusOneAndWritesNothing) {
    for (CopyKind kind : {CopyKind::Plain, CopyKind::Terminated, CopyKind::ZeroFilled}) {
        int length = 3;
        EXPECT_EQ(CopyResult(kind, kText, nullptr, &length), 0u);
        EXPECT_EQ(length, L + 1);
        length = 0;
        EXPECT_EQ(CopyResult(kind, std::string(), nullptr, &length), 0u);
        EXPECT_EQ(length, 1);
    }
}

// With one byte and empty text, `Plain` writes nothing and stores 0. `ZeroFilled` zeros that one
// byte and stores the 1 it was given.
TEST(ResultCopySizeQuery, EmptyTextFetchedIntoOneByte) {
    char plain = static_cast<char>(0xAA);
    int length = 1;
    EXPECT_EQ(CopyResult(CopyKind::Plain, std::string(), &plain, &length), 0u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(static_cast<unsigned char>(plain), 0xAA);
    char zeroed = static_cast<char>(0xAA);
    length = 1;
    EXPECT_EQ(CopyResult(CopyKind::ZeroFilled, std::string(), &zeroed, &length), 0u);
    EXPECT_EQ(zeroed, '\0');
    EXPECT_EQ(length, 1);
}

// The `std::string` built from the literal stops at the embedded NUL. So the test takes its three
// bytes and appends "\0z" with an explicit length, giving 5 bytes, and expects all 5 back.
TEST(ResultCopySizeQuery, BytesAreCopiedUnchanged) {
    const std::string utf8 = "\xe4\xb8\xad\x00z";  // embedded NUL stays part of the copy
    std::string text(utf8.data(), 3);
    text += std::string("\0z", 2);
    char buffer[8];
    int length = sizeof(buffer);
    ASSERT_EQ(CopyResult(CopyKind::Plain, text, buffer, &length), 0u);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(buffer, 5), text);
}

// The getters' frame around the copy: what fails before it, in which order, and
// that nothing reaches the caller's length or buffer on those paths.
TEST(HandOutText, FailuresBeforeTheCopyLeaveTheCallersMemory) {
    // An arbitrary code passed as the empty-text code, so the test can see it come back unchanged.
    constexpr ULONG kEmptyCode = 7;
    struct Case {
        const char* name;
        bool nullLength;
        ULONG produced;
        const wchar_t* text;
        ULONG emptyCode;
        ULONG expected;
        bool produceRuns;
    };
    // Expected order: a NULL length pointer fails before the producer runs. A producer's failing
    // code is returned as it is. An empty text returns the empty-text code. In all three, length
    // stays 8 and byte 0 stays 0xAA.
    const Case cases[] = {
        {"NULL length pointer", true, 0, L"RSA", kEmptyCode, XQSA_ERROR_INVALID_PARAMETER, false},
        {"producer's code", false, VekError::kFailed, L"RSA", kEmptyCode, VekError::kFailed, true},
        {"empty text", false, 0, L"", kEmptyCode, kEmptyCode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ran = false;
        char buffer[8];
        std::memset(buffer, 0xAA, sizeof(buffer));
        int length = sizeof(buffer);
        EXPECT_EQ(HandOutText(CopyKind::Terminated, c.emptyCode, buffer, c.nullLength ? nullptr : &length,
                              [&](CString& text) {
                                  ran = true;
                                  text = c.text;
                                  return c.produced;
                              }),
                  c.expected);
        EXPECT_EQ(ran, c.produceRuns);
        EXPECT_EQ(length, static_cast<int>(sizeof(buffer)));
        EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAA);
    }
}

// `produce` builds a producer that stores the given wide text and succeeds. "RSA" copied as
// `Terminated` stores 4 (3 bytes plus the NUL). "SHA1" refused as `Plain` stores the needed 5.
// With `kEmptyTextAllowed`, empty text is size-queried to 1 instead of failing.
TEST(HandOutText, TextGoesNarrowThroughTheChosenCopy) {
    const auto produce = [](const wchar_t* value) {
        return [value](CString& text) {
            text = value;
            return 0UL;
        };
    };
    char buffer[8];
    int length = sizeof(buffer);
    ASSERT_EQ(HandOutText(CopyKind::Terminated, 7, buffer, &length, produce(L"RSA")), 0u);
    EXPECT_EQ(length, 4);
    EXPECT_STREQ(buffer, "RSA");
    length = 3;
    EXPECT_EQ(HandOutText(CopyKind::Plain, 7, buffer, &length, produce(L"SHA1")), kSmall);
    EXPECT_EQ(length, 5) << "the needed size is stored";
    length = 0;
    EXPECT_EQ(HandOutText(CopyKind::Plain, vektk::kEmptyTextAllowed, nullptr, &length, produce(L"")), 0u);
    EXPECT_EQ(length, 1) << "an allowed empty text is sized like any other";
}

}  // namespace
