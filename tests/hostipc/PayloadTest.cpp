// The token and attribute payloads: requests byte for byte, the requesters' reply text,
// and the services' request reader on requests that end early or lie about their size.
#include "DolvPayload.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Little-endian: le64(0x42) gives 42 00 00 00 00 00 00 00.
Bytes le64(ULONGLONG v) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    return out;
}

// A 24-byte header made of the command, the result and dwExtendSize, each 8 bytes. The HeaderCut
// case below is 23 bytes, one short.
Bytes header(ULONGLONG cmd, ULONGLONG result, ULONGLONG extendSize) {
    Bytes out = le64(cmd);
    for (const Bytes& part : {le64(result), le64(extendSize)}) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A text field spelled out: the two length bytes as given, then the text.
Bytes field(BYTE lengthLow, BYTE lengthHigh, const std::string& text) {
    // The length bytes are passed apart from the text, so a case can announce a length that the
    // text does not have.
    Bytes out = {lengthLow, lengthHigh};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes bytesOf(CCommPacket& p) { return Bytes(p.GetBytes(), p.GetBytes() + p.GetSize()); }

// Distinct bytes at every position, so a wrong slice shows.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    // The letters run over 53 values starting at 'A'; i=0 gives 'A' and i=1 gives 'H'. The i/251
    // term moves the cycle every 251 bytes, so a slice taken 53 bytes off still differs.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 53);
    return s;
}

// Texts with a NUL and non-ASCII bytes: sent as bytes, not as C strings.
const std::string kGw3("g\0w", 3);
// The literal is split so that "a" is not read as another hex digit of the \xAD escape. The three
// UTF-8 bytes plus 'a' and '\n' make 5 bytes.
const std::string kFive(
    "\xE4\xB8\xAD"
    "a\n",
    5);
const std::string kSeven("attr\0 x", 7);

struct EncodeCase {
    const char* name;
    std::function<bool(CCommPacket&)> encode;
    Bytes expected;
};

TEST(DolvPayload, RequestsAreEncodedByteForByte) {
    const std::string big = pattern(70000);
    // dwExtendSize is the sum of 2 plus the text length for each field. For example, 3, 5 and 7
    // give 5+7+9 = 21.
    const EncodeCase cases[] = {
        {"GetTokenEmpty", [](CCommPacket& p) { return DolvPayload::WriteGetSessionToken(p, ""); },
         join({header(0x42, 0, 2), field(0, 0, "")})},
        {"SetTokenEmpty", [](CCommPacket& p) { return DolvPayload::WriteSetSessionToken(p, "", ""); },
         join({header(0x43, 0, 4), field(0, 0, ""), field(0, 0, "")})},
        {"GetAttributeEmpty", [](CCommPacket& p) { return DolvPayload::WriteGetAttribute(p, "", "", ""); },
         join({header(0x46, 0, 6), field(0, 0, ""), field(0, 0, ""), field(0, 0, "")})},
        {"GetToken3", [](CCommPacket& p) { return DolvPayload::WriteGetSessionToken(p, kGw3); },
         join({header(0x42, 0, 5), field(3, 0, kGw3)})},
        {"SetToken3And5", [](CCommPacket& p) { return DolvPayload::WriteSetSessionToken(p, kGw3, kFive); },
         join({header(0x43, 0, 12), field(3, 0, kGw3), field(5, 0, kFive)})},
        {"GetAttribute3And5And7", [](CCommPacket& p) { return DolvPayload::WriteGetAttribute(p, kGw3, kFive, kSeven); },
         join({header(0x46, 0, 21), field(3, 0, kGw3), field(5, 0, kFive), field(7, 0, kSeven)})},
        // 70000 mod 65536 = 4464 = 0x1170: the length and the bytes are cut alike.
        {"Address70000", [&](CCommPacket& p) { return DolvPayload::WriteGetSessionToken(p, big); },
         join({header(0x42, 0, 4466), field(0x70, 0x11, big.substr(0, 4464))})},
        {"Token70000", [&](CCommPacket& p) { return DolvPayload::WriteSetSessionToken(p, "a", big); },
         join({header(0x43, 0, 4469), field(1, 0, "a"), field(0x70, 0x11, big.substr(0, 4464))})},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh packet for each case, so one encoding never follows another.
        CCommPacket p;
        ASSERT_TRUE(c.encode(p));
        EXPECT_EQ(bytesOf(p), c.expected);
    }
}

// What the services read back is what the requesters wrote (cut texts included).
TEST(DolvPayload, TheRequestReaderReadsEveryEncoderBack) {
    const std::string big = pattern(70000);
    CCommPacket get, set, attribute;
    ASSERT_TRUE(DolvPayload::WriteGetSessionToken(get, big));
    ASSERT_TRUE(DolvPayload::WriteSetSessionToken(set, kGw3, kFive));
    ASSERT_TRUE(DolvPayload::WriteGetAttribute(attribute, kGw3, kFive, kSeven));

    DolvPayload::DolvRequest r;
    // A return of 0 means the read succeeded. The 70000-byte address comes back cut to the same
    // 4464 bytes the encoder kept.
    ASSERT_EQ(DolvPayload::ReadRequest(get.GetBytes(), get.GetSize(), r), 0u);
    EXPECT_EQ(r.header.dwCmd, 0x42u);
    EXPECT_EQ(r.header.dwExtendSize, 4466u);
    EXPECT_EQ(r.gatewayAddress, big.substr(0, 4464));

    ASSERT_EQ(DolvPayload::ReadRequest(set.GetBytes(), set.GetSize(), r), 0u);
    EXPECT_EQ(r.header.dwCmd, 0x43u);
    EXPECT_EQ(r.gatewayAddress, kGw3);
    EXPECT_EQ(r.token, kFive);
    // 3 + 5 = 8 shows that the NUL in kGw3 did not end the text early.
    EXPECT_EQ(r.gatewayAddress.size() + r.token.size(), 8u);

    ASSERT_EQ(DolvPayload::ReadRequest(attribute.GetBytes(), attribute.GetSize(), r), 0u);
    EXPECT_EQ(r.header.dwCmd, 0x46u);
    EXPECT_EQ(r.gatewayAddress, kGw3);
    EXPECT_EQ(r.appFlag, kFive);
    EXPECT_EQ(r.attributeName, kSeven);
    // r is reused from the set request, yet its token comes back empty. A read does not leave
    // fields from the previous request behind.
    EXPECT_EQ(r.token, "");
}

struct ReplyCase {
    const char* name;
    Bytes reply;
    std::string text;
};

TEST(DolvPayload, ReplyTextIsTheAnnouncedBytesAsFarAsPresent) {
    // The text begins after the 24-byte header, and dwExtendSize bytes are taken only as far as
    // the buffer goes. field() serves here only as raw bytes: 100 announced with 5 present gives
    // "abcde", and 3 announced gives "val".
    const ReplyCase cases[] = {
        {"ShorterThanHeader", Bytes(10, 0x05), ""},
        {"HeaderOnly", header(0x42, 0, 0), ""},
        {"HeaderOnlyAnnouncingBytes", header(0x42, 0, 4), ""},
        {"AnnouncesMoreThanPresent", join({header(0x42, 0, 100), field('a', 'b', "cde")}), "abcde"},
        {"AnnouncesLessThanPresent", join({header(0x46, 0, 3), field('v', 'a', "lue-tail")}), "val"},
        {"AnnouncesAllOnes", join({header(0x42, 0, ~0UL), field('x', 'y', "")}), "xy"},
        // Neither the result nor the command is looked at.
        {"FailureResultStillRead", join({header(0x99, 0xE0010003, 2), field('o', 'k', "")}), "ok"},
        {"NulBytesKept", join({header(0x42, 0, 3), field(0, 'a', std::string(1, '\0'))}), std::string("\0a\0", 3)},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DolvPayload::ReplyText(c.reply.data(), c.reply.size()), c.text);
    }
    // A null buffer of size 0 gives empty text, just as too short a buffer does.
    EXPECT_EQ(DolvPayload::ReplyText(nullptr, 0), "");
}

struct RequestCase {
    const char* name;
    Bytes payload;
    DWORD result;
    DWORD cmd;  // as the reader reports it
};

TEST(DolvPayload, TheRequestReaderNeverReadsPastThePayload) {
    const DWORD bad = VekError::kPipeBadExtendSize;
    // dwCmd is reported once the 24-byte header is whole, and is 0 when it is not. In
    // GetAddressCut, 5 bytes are announced and 4 are present. In GetLengthAllOnes, 65535 bytes are
    // announced and 3 are present.
    const RequestCase cases[] = {
        {"Empty", {}, bad, 0},
        {"HeaderCut", Bytes(23, 0x42), bad, 0},
        {"GetWithoutLength", header(0x42, 0, 2), bad, 0x42},
        {"GetWithHalfALength", join({header(0x42, 0, 2), {3}}), bad, 0x42},
        {"GetAddressCut", join({header(0x42, 0, 7), field(5, 0, "abcd")}), bad, 0x42},
        {"GetLengthAllOnes", join({header(0x42, 0, 2), field(0xFF, 0xFF, "abc")}), bad, 0x42},
        {"SetWithoutToken", join({header(0x43, 0, 5), field(3, 0, "abc")}), bad, 0x43},
        {"SetTokenCut", join({header(0x43, 0, 9), field(1, 0, "a"), field(4, 0, "xyz")}), bad, 0x43},
        {"AttributeWithoutName", join({header(0x46, 0, 4), field(0, 0, ""), field(0, 0, "")}), bad, 0x46},
        // The fields decide, not dwExtendSize; trailing bytes are left alone.
        {"ExtendSizeLies", join({header(0x42, 0, ~0UL), field(1, 0, "a")}), 0, 0x42},
        {"TrailingBytes", join({header(0x43, 0, 4), field(0, 0, ""), field(0, 0, ""), {1, 2, 3}}), 0, 0x43},
        // Commands without texts are the service's to refuse.
        {"UnknownCommandHeaderOnly", header(0x37, 5, 0), 0, 0x37},
        {"UnknownCommandWithBody", join({header(0x44, 0, 1), {9}}), 0, 0x44},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy lets the sanitizer build catch a read past the end.
        std::unique_ptr<BYTE[]> exact(new BYTE[c.payload.size()]);
        std::copy(c.payload.begin(), c.payload.end(), exact.get());
        // A fresh request each time, so the cmd checked is the one this read reported.
        DolvPayload::DolvRequest r;
        EXPECT_EQ(DolvPayload::ReadRequest(exact.get(), c.payload.size(), r), c.result);
        EXPECT_EQ(r.header.dwCmd, c.cmd);
    }
}

}  // namespace
