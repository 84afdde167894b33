// The message table: every code's text, byte for byte as UTF-8, as callers receive it
// through XQSA_GetLastErrorMessage; the wrong-PIN text with its count; the fallback.
#include "FakeProviderLoader.h"
#include "TestSupport.h"
#include "VekErrorCodes.h"
#include "VekUsbKeyErrorMessage.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each row of the TSV is a hex code, a tab, then the expected text. Rows keep file order, which
// the header check below compares index by index.
std::vector<std::pair<ULONG, std::string>> goldenTable() {
    std::vector<std::pair<ULONG, std::string>> rows;
    std::ifstream in(std::string(VEK_TOOLKIT_TEST_DATA) + "/error_messages.tsv");
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        rows.emplace_back(std::stoul(line.substr(0, tab), nullptr, 16), line.substr(tab + 1));
    }
    return rows;
}

std::string fallbackFor(unsigned code) {
    char hex[16];
    // %.8X pads to eight upper-case digits: 4 becomes 0x00000004 and 0xe0030004 becomes
    // 0xE0030004.
    std::snprintf(hex, sizeof(hex), "0x%.8X", code);
    return std::string(
               "\xe6\x9c\xaa\xe7\x9f\xa5\xe9\x94\x99\xe8\xaf\xaf\xef\xbc\x8c\xe9\x94\x99\xe8\xaf\xaf\xe7\xa0\x81"
               "\xef\xbc\x9a") +
           hex;  // 未知错误，错误码：
}

// A handle over the stand-in provider, whose journal answers with the code under test.
class MessageThroughExport : public testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before the body runs; TearDown finalizes a handle only
        // if one was obtained.
        ASSERT_TRUE(fake.loaded());
        handle = XQSA_Initialize(vektest::kMinimalKeyXml);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle) XQSA_Finalize(handle);
    }

    // Makes `code` the handle's last error, then fetches its message the usual way.
    std::string messageOf(ULONG code) {
        // The journal's result becomes the export's return value and the handle's last error; the
        // comparison keeps only its low 32 bits.
        fake.setJournalResult(code);
        EXPECT_EQ(XQSA_CallQueueEnable(handle, 1, 0), static_cast<int>(static_cast<DWORD32>(code)));
        int length = 0;
        // The size query counts a terminator, so the fetch into a buffer of that size must report
        // one byte less.
        EXPECT_EQ(XQSA_GetLastErrorMessage(handle, nullptr, &length), 0);
        std::vector<char> buffer(static_cast<size_t>(length), '\0');
        EXPECT_EQ(XQSA_GetLastErrorMessage(handle, buffer.data(), &length), 0);
        EXPECT_EQ(static_cast<size_t>(length) + 1, buffer.size());
        return std::string(buffer.data(), static_cast<size_t>(length));
    }

    vektest::FakeProviderLoader fake;
    HANDLE handle = nullptr;
};

TEST_F(MessageThroughExport, GoldenTableOfAllCodes) {
    const auto rows = goldenTable();
    ASSERT_EQ(rows.size(), 177u);
    for (const auto& [code, text] : rows) {
        std::string expected = text;
        // The wrong-PIN text carries a count, and a fresh handle fills it with 0.
        if (code == VekError::kPinIncorrect) expected.replace(expected.find("%d"), 2, "0");  // a fresh handle
        EXPECT_EQ(messageOf(code), expected) << std::hex << code;
        // Checked on every row, so a fetch that replaced the code would show up as a wrong text on
        // the next row.
        EXPECT_EQ(XQSA_GetLastError(handle), static_cast<int>(code)) << "the message leaves the code in place";
    }
}

TEST_F(MessageThroughExport, FallbackNamesTheCodeInEightUpperCaseDigits) {
    // Codes outside the table get the fallback, including one written with lower-case hex digits.
    for (ULONG code : {0x4UL, 0x1UL, 0xBUL, 0xE000007FUL, 0xE0000091UL, 0xA00F0201UL, 0xe0030004UL, 0xDEADBEEFUL})
        EXPECT_EQ(messageOf(code), fallbackFor(static_cast<unsigned>(code)));
}

TEST_F(MessageThroughExport, WideProviderCodeIsShownByItsLow32Bits) {
    // Only the low 32 bits survive the conversion to the int result, so 0xFFFFFFFF0000ABCD is
    // reported as 0x0000ABCD.
    EXPECT_EQ(messageOf(0xFFFFFFFF0000ABCDUL), fallbackFor(0x0000ABCD));
}

TEST_F(MessageThroughExport, TooSmallBufferReplacesTheCodeWithFour) {
    fake.setJournalResult(VekError::kCancelled);
    ASSERT_EQ(XQSA_CallQueueEnable(handle, 1, 0), static_cast<int>(VekError::kCancelled));
    const std::string text =
        "\xe7\x94\xa8\xe6\x88\xb7\xe5\x8f\x96\xe6\xb6\x88\xe6\x93\x8d\xe4\xbd\x9c";  // 用户取消操作
    // A buffer exactly the text's size leaves no room for the terminator the size query counts, so
    // the fetch fails with 4 and asks for one byte more.
    std::vector<char> buffer(text.size(), static_cast<char>(0xAA));
    int length = static_cast<int>(text.size());
    EXPECT_EQ(XQSA_GetLastErrorMessage(handle, buffer.data(), &length), 4);
    EXPECT_EQ(length, static_cast<int>(text.size()) + 1);
    // The failed fetch replaces the last error with 4, which has no row in the table, so the next
    // message is the fallback for 4.
    EXPECT_EQ(XQSA_GetLastError(handle), 4);
    length = 100;
    std::vector<char> again(100, '\0');
    ASSERT_EQ(XQSA_GetLastErrorMessage(handle, again.data(), &length), 0);
    EXPECT_EQ(std::string(again.data(), static_cast<size_t>(length)), fallbackFor(4));
}

TEST_F(MessageThroughExport, PlainCopyTableThroughTheExport) {
    fake.setJournalResult(0);
    ASSERT_EQ(XQSA_CallQueueEnable(handle, 1, 0), 0);
    const std::string text = "\xe6\x93\x8d\xe4\xbd\x9c\xe6\x88\x90\xe5\x8a\x9f";  // 操作成功
    const int L = static_cast<int>(text.size());
    // n = L is one byte short; L + 1 and L + 100 both succeed with the same result.
    for (int n : {L, L + 1, L + 100}) {
        std::vector<char> buffer(static_cast<size_t>(L + 100), static_cast<char>(0xAA));
        int length = n;
        const int result = XQSA_GetLastErrorMessage(handle, buffer.data(), &length);
        if (n == L) {
            EXPECT_EQ(result, 4);
            EXPECT_EQ(length, L + 1);
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAA);
            // The failed fetch set the last error to 4, so the journal call restores code 0 before
            // the next size is tried.
            fake.setJournalResult(0);
            ASSERT_EQ(XQSA_CallQueueEnable(handle, 1, 0), 0);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(length, L);
            EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(L)), text);
            EXPECT_EQ(static_cast<unsigned char>(buffer[static_cast<size_t>(L)]), 0xAA) << "no terminator written";
        }
    }
    EXPECT_EQ(XQSA_GetLastErrorMessage(handle, nullptr, nullptr), XQSA_ERROR_INVALID_PARAMETER);
}

TEST_F(MessageThroughExport, ZeroFilledCopyOfTheJournal) {
    fake.setJournalResult(0);
    fake.setJournalText("0123456789");
    const int L = 10;
    int length = 0;
    // The size query counts a terminator: 11 for the ten digits.
    ASSERT_EQ(XQSA_CallQueueGet(handle, nullptr, &length), 0);
    EXPECT_EQ(length, L + 1);
    for (int n : {L, L + 1, L + 100}) {
        std::vector<char> buffer(static_cast<size_t>(L + 100), static_cast<char>(0xAA));
        length = n;
        const int result = XQSA_CallQueueGet(handle, buffer.data(), &length);
        if (n == L) {
            EXPECT_EQ(result, static_cast<int>(VekError::kBufferTooSmall));
            EXPECT_EQ(length, L + 1);
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0xAA);
        } else {
            EXPECT_EQ(result, 0);
            // The zero-filled copy reports the room it was given, not the text length.
            EXPECT_EQ(length, n);
            EXPECT_EQ(std::string(buffer.data(), L), "0123456789");
            for (int i = L; i < n; ++i) EXPECT_EQ(buffer[static_cast<size_t>(i)], '\0');
            for (int i = n; i < L + 100; ++i)
                EXPECT_EQ(static_cast<unsigned char>(buffer[static_cast<size_t>(i)]), 0xAA);
        }
    }
    EXPECT_EQ(XQSA_CallQueueGet(handle, nullptr, nullptr), XQSA_ERROR_INVALID_PARAMETER);
    // An empty journal is refused with kDataNotReady, even for a size query.
    fake.setJournalText("");
    length = 100;
    EXPECT_EQ(XQSA_CallQueueGet(handle, nullptr, &length), static_cast<int>(VekError::kDataNotReady));
}

TEST(MessageTable, LookupResultsAndRetryCount) {
    std::wstring text;
    // GetErrorcodeMessage returns 0 when the table has the code and returns the code itself when
    // it falls back.
    EXPECT_EQ(CVEKErrorMessage::GetErrorcodeMessage(0, text), 0u);
    EXPECT_EQ(text, L"\u64cd\u4f5c\u6210\u529f");
    EXPECT_EQ(CVEKErrorMessage::GetErrorcodeMessage(0xE000001DUL, text), 0u);
    EXPECT_EQ(text.substr(0, 6), L" mutex");
    // retrytimes supplies the wrong-PIN count when the caller passes none; an explicit count
    // replaces it.
    CVEKErrorMessage::retrytimes = 3;
    EXPECT_EQ(CVEKErrorMessage::GetErrorcodeMessage(VekError::kPinIncorrect, text), 0u);
    EXPECT_NE(text.find(L"\u8fd8\u67093\u6b21\u673a\u4f1a"), std::wstring::npos);  // 还有3次机会
    EXPECT_EQ(CVEKErrorMessage::GetErrorcodeMessage(VekError::kPinIncorrect, text, 7), 0u);
    EXPECT_NE(text.find(L"\u8fd8\u67097\u6b21"), std::wstring::npos) << "the caller's count wins";
    EXPECT_EQ(CVEKErrorMessage::GetErrorcodeMessage(4, text), 4u);
    EXPECT_EQ(CVEKErrorMessage::GetErrorcodeMessage(0xE000007FUL, text), 0xE000007FUL);
    EXPECT_EQ(text.substr(text.size() - 10), L"0xE000007F");
    // A code without a row has no text, consistent with the fallback above.
    EXPECT_EQ(CVEKErrorMessage::FindText(0xE000007FUL), nullptr);
}

TEST(MessageTable, HeaderTableMatchesTheGoldenTable) {
    const auto rows = goldenTable();
    // The header's table and the golden file list the same codes in the same order, so the export
    // test above covers every row of the header.
    ASSERT_EQ(rows.size(), std::size(g_VekErrorcodeTexts));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(g_VekErrorcodeTexts[i].ulErrorCode, rows[i].first);
}

}  // namespace
