// Base64: RFC 4648 vectors, the line layouts, tolerant decoding, and random round
// trips checked against OpenSSL's encoder and decoder as an independent oracle.
#include "base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A null result becomes "<null>", so a failed encode shows up in a comparison.
std::wstring encode(CBase64& b64, const std::string& data, DWORD flags, DWORD width) {
    const TCHAR* out = b64.Encode(data.data(), data.size(), flags, width);
    return out ? std::wstring(out) : std::wstring(L"<null>");
}

std::string decode(CBase64& b64, const std::wstring& text) {
    // The count starts at a value that cannot be right, so a decode that leaves it untouched is
    // caught.
    DWORD n = 12345;
    const unsigned char* out = b64.Decode(text.c_str(), &n);
    if (!out) return "<null>";
    return std::string(reinterpret_cast<const char*>(out), n);
}

std::string opensslEncode(const std::string& data) {
    // Room for 4 characters per 3 bytes plus the terminator that EVP_EncodeBlock writes; 5 bytes
    // give 4 * 2 + 1 = 9.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(n);
    return out;
}

// EVP_DecodeBlock keeps the zero bytes that padding stands for; strip them by the "=" count.
std::string opensslDecode(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return "<invalid>";
    // For "Zg==", EVP_DecodeBlock returns 3, and 2 "=" leave 1 byte.
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(n - pad);
    return out;
}

struct Rfc4648Case {
    std::string data, text;
};

TEST(Base64, Rfc4648Vectors) {
    const Rfc4648Case cases[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {std::string(1, '\0'), "AA=="},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
    };
    // A new object for each case keeps results from one case out of the next.
    for (const auto& c : cases) {
        CBase64 b64;
        EXPECT_EQ(encode(b64, c.data, 0, 64), widen(c.text)) << c.text;
        EXPECT_EQ(decode(b64, widen(c.text)), c.data) << c.text;
    }
}

TEST(Base64, NoPaddingFlag) {
    CBase64 b64;
    // Flag bit 0 drops the "=" padding; decoding still accepts unpadded text.
    EXPECT_EQ(encode(b64, std::string(1, '\0'), 1, 64), L"AA");
    EXPECT_EQ(encode(b64, "fo", 1, 64), L"Zm8");
    EXPECT_EQ(encode(b64, "foo", 1, 64), L"Zm9v");
    EXPECT_EQ(decode(b64, L"Zm8"), "fo");
}

TEST(Base64, NullAndEmptyInput) {
    CBase64 b64;
    // A null source, zero length, empty or null text, or a null count pointer all give null and
    // leave the count at 77.
    EXPECT_EQ(b64.Encode(nullptr, 3, 0, 64), nullptr);
    EXPECT_EQ(b64.Encode("abc", 0, 0, 64), nullptr);
    DWORD n = 77;
    EXPECT_EQ(b64.Decode(nullptr, &n), nullptr);
    EXPECT_EQ(b64.Decode(L"", &n), nullptr);
    EXPECT_EQ(b64.Decode(L"YWJj", nullptr), nullptr);
    EXPECT_EQ(n, 77u);
    // Only characters outside the alphabet: no bytes, but a result.
    EXPECT_NE(b64.Decode(L"=\r\n *!", &n), nullptr);
    EXPECT_EQ(n, 0u);
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The bytes i * 7 + 3 are deterministic and vary, so layout failures reproduce.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

struct LayoutCase {
    size_t bytes;
    DWORD width;
    std::vector<size_t> lineLengths;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.bytes << " bytes, width " << c.width; }

class Base64Lines : public ::testing::TestWithParam<LayoutCase> {};

// Flag 2 breaks the text every width characters with CRLF between lines, never after the last.
TEST_P(Base64Lines, CrLfBetweenLinesNotAtEnd) {
    const auto& c = GetParam();
    const std::string data = pattern(c.bytes);
    CBase64 b64;
    const std::wstring text = encode(b64, data, 2, c.width);
    std::vector<size_t> lengths;
    size_t start = 0;
    for (;;) {
        const size_t crlf = text.find(L"\r\n", start);
        lengths.push_back((crlf == std::wstring::npos ? text.size() : crlf) - start);
        if (crlf == std::wstring::npos) break;
        start = crlf + 2;
    }
    EXPECT_EQ(lengths, c.lineLengths);
    // The text holds a CR or LF exactly when it has more than one line.
    EXPECT_EQ(text.find_first_of(L"\r\n", 0) == std::wstring::npos, c.lineLengths.size() == 1);
    // Without line breaks the text is OpenSSL's.
    std::wstring joined;
    for (wchar_t ch : text)
        if (ch != L'\r' && ch != L'\n') joined += ch;
    EXPECT_EQ(joined, widen(opensslEncode(data)));
    EXPECT_EQ(decode(b64, text), data);
}

// Lines follow from 4 characters per 3 bytes. For example, 49 bytes give 68 characters, split 64 +
// 4, and 200 bytes give 268 characters, split 76 * 3 + 40.
const LayoutCase kLayouts[] = {
    {47, 64, {64}}, {48, 64, {64}}, {49, 64, {64, 4}}, {96, 64, {64, 64}},  {97, 64, {64, 64, 4}},       {1, 64, {4}},
    {56, 76, {76}}, {57, 76, {76}}, {58, 76, {76, 4}}, {114, 76, {76, 76}}, {200, 76, {76, 76, 76, 40}},
};

// Cases are named like "49bytes_width64".
INSTANTIATE_TEST_SUITE_P(Table, Base64Lines, ::testing::ValuesIn(kLayouts), [](const auto& info) {
    return std::to_string(info.param.bytes) + "bytes_width" + std::to_string(info.param.width);
});

// Without flag 2, the width is ignored, even when it is 0.
TEST(Base64, WithoutFlagTwoWidthDoesNotBreakLines) {
    CBase64 b64;
    const std::string data = pattern(200);
    EXPECT_EQ(encode(b64, data, 0, 64), widen(opensslEncode(data)));
    EXPECT_EQ(encode(b64, data, 0, 0), widen(opensslEncode(data)));
}

TEST(Base64, DecodeSkipsEverythingOutsideTheAlphabet) {
    const std::string data = pattern(100);
    const std::wstring clean = widen(opensslEncode(data));
    std::wstring noisy;
    // The noise is CRLF, spaces, stray "=", tabs and non-ASCII characters, woven between the real
    // characters.
    for (size_t i = 0; i < clean.size(); ++i) {
        if (i % 64 == 0 && i) noisy += L"\r\n";
        if (i % 5 == 0) noisy += L' ';
        if (i % 11 == 0) noisy += L'=';
        if (i % 13 == 0) noisy += L"\t\u00e9\u4e2d";
        noisy += clean[i];
    }
    CBase64 b64;
    EXPECT_EQ(decode(b64, noisy), data);
    EXPECT_EQ(decode(b64, L"Y W\r\nJ=j"), "abc");
}

// The decoded bytes are zero behind their end, so decoded text can be used as a C string.
TEST(Base64, DecodedBytesAreZeroBehindTheirEnd) {
    CBase64 b64;
    DWORD n = 0;
    // The trailing CRLF counts toward the room Decode reserves, which is what makes ten
    // zero-checked bytes available.
    const unsigned char* bytes = b64.Decode(L"aGVsbG8=\r\n", &n);
    ASSERT_EQ(n, 5u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "hello");
    for (size_t i = n; i < 10; ++i) EXPECT_EQ(bytes[i], 0) << i;  // 10 characters reserve 10 bytes
}

TEST(Base64, EachCallReplacesTheResultOfItsKind) {
    CBase64 b64;
    // The first result is copied before the next Encode replaces it.
    const std::wstring first = b64.Encode("abc", 3, 0, 64);
    const TCHAR* second = b64.Encode("foobar", 6, 0, 64);
    EXPECT_EQ(first, L"YWJj");
    EXPECT_EQ(std::wstring(second), L"Zm9vYmFy");
    DWORD n = 0;
    b64.Decode(L"Zg==", &n);
    EXPECT_EQ(std::wstring(second), L"Zm9vYmFy");  // decoding leaves the encoded result
}

TEST(Base64, RandomRoundTripsAgreeWithOpenSsl) {
    // A fixed seed makes every run use the same 400 inputs.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 400; ++round) {
        // Sizes start at 1 because empty input encodes to null.
        const size_t n = std::uniform_int_distribution<size_t>(1, 700)(rng);
        std::string data(n, '\0');
        for (auto& ch : data) ch = static_cast<char>(rng());
        CBase64 b64;
        const std::wstring text = encode(b64, data, 0, 64);
        const std::string reference = opensslEncode(data);
        ASSERT_EQ(text, widen(reference)) << "size " << n;
        ASSERT_EQ(decode(b64, text), data) << "size " << n;
        // OpenSSL must also decode this code's text, so agreement runs both ways.
        ASSERT_EQ(opensslDecode(std::string(text.begin(), text.end())), data);
        // Text broken into lines must decode to the same bytes.
        const std::wstring lined = encode(b64, data, 2, 64);
        ASSERT_EQ(decode(b64, lined), data) << "size " << n;
    }
}

}  // namespace
