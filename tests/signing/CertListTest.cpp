// The certificate list: asked for once by a size query, cached, handed out by
// the following fetch and then forgotten.
#include "SigningFixture.h"

#include <cstring>
#include <sstream>

namespace signtest {
namespace {

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

class CertListTest : public SigningTest {
protected:
    // Size query with the separators the host uses; returns the size stored.
    int sizeQuery() {
        int size = 0;
        EXPECT_EQ(XQSA_GetCertList(handle(), "\r\n", " ", nullptr, &size), 0);
        return size;
    }
};

TEST_F(CertListTest, ListsEverySubjectAndSerialWithTheCallersSeparators) {
    const Fetched list = fetchCertList(handle(), "@@", "##");
    ASSERT_EQ(list.code, 0);
    const auto entries = split(list.text, "@@");
    std::vector<std::string> serials;
    bool chineseSubject = false;
    for (const auto& entry : entries) {
        const auto items = split(entry, "##");
        ASSERT_EQ(items.size(), 2u) << entry;
        EXPECT_FALSE(items[0].empty());
        serials.push_back(items[1]);
        chineseSubject |= items[0].find("\xE5\xBC\xA0\xE4\xB8\x89") != std::string::npos;  // 张三
    }
    for (const LabCert* cert : {&lab().rsaA(), &lab().rsaB(), &lab().sm2(), &lab().chinese()}) {
        EXPECT_NE(std::find(serials.begin(), serials.end(), cert->serial), serials.end()) << cert->serial;
    }
    EXPECT_TRUE(chineseSubject) << list.text;

    // The same list with the host's separators.
    std::string expected;
    for (const auto& entry : entries) {
        if (!expected.empty()) expected += "\r\n";
        const auto items = split(entry, "##");
        expected += items[0] + " " + items[1];
    }
    EXPECT_EQ(fetchCertList(handle(), "\r\n", " ").text, expected);
}

TEST_F(CertListTest, TwoCallConvention) {
    const int size = sizeQuery();
    ASSERT_GT(size, 1);
    const int textLength = size - 1;

    // One byte short: refused, the needed size stored, the cache kept for a retry.
    std::vector<char> buffer(static_cast<size_t>(size) + 16, 'x');
    int length = textLength;
    EXPECT_EQ(static_cast<unsigned>(XQSA_GetCertList(handle(), "\r\n", " ", buffer.data(), &length)), kBufferTooSmall);
    EXPECT_EQ(length, size);

    // A larger buffer: all of it zeroed, the text copied, the caller's length kept.
    length = static_cast<int>(buffer.size());
    ASSERT_EQ(XQSA_GetCertList(handle(), "\r\n", " ", buffer.data(), &length), 0);
    EXPECT_EQ(length, static_cast<int>(buffer.size()));
    EXPECT_EQ(std::strlen(buffer.data()), static_cast<size_t>(textLength));
    for (size_t i = static_cast<size_t>(textLength); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\0') << i;

    // The cache is gone: a second fetch gives a zeroed buffer and success.
    std::fill(buffer.begin(), buffer.end(), 'x');
    ASSERT_EQ(XQSA_GetCertList(handle(), "\r\n", " ", buffer.data(), &length), 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == '\0'; }));
}

TEST_F(CertListTest, NoMatchingCertificateAndMissingArguments) {
    int size = 0;
    char buffer[16] = {};
    EXPECT_EQ(XQSA_GetCertList(handle(), nullptr, " ", nullptr, &size), 11);
    EXPECT_EQ(XQSA_GetCertList(handle(), "\r\n", nullptr, nullptr, &size), 11);
    EXPECT_EQ(XQSA_GetCertList(handle(), "\r\n", " ", buffer, nullptr), 11);
    EXPECT_EQ(XQSA_GetCertList(nullptr, "\r\n", " ", nullptr, &size), -1);

    ASSERT_EQ(XQSA_AddFilter(handle(), 1, "0000"), 0);
    EXPECT_EQ(static_cast<unsigned>(XQSA_GetCertList(handle(), "\r\n", " ", nullptr, &size)), kObjectNotFound);
    EXPECT_EQ(toolkit().lastError(), kObjectNotFound);
    expectNoLiveObjects();
}

}  // namespace
}  // namespace signtest
