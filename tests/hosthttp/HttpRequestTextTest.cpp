// The request text helpers and the answer framing, as tables.
#include "HttpRequestText.h"
#include "HttpResponse.h"
#include "RecordingPortal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The functions under test return malloc'd blocks; MallocBlock frees them, even when an ASSERT
// leaves the test early.
struct FreeDeleter {
    void operator()(char* block) const { std::free(block); }
};
using MallocBlock = std::unique_ptr<char, FreeDeleter>;

// The 200 header as pages receive it, written out once here.
std::string ExpectedHeader(size_t bodyLength) {
    // The length of the header grows with the digits of the length, e.g. 128 bytes for a two-digit
    // body length, as checked in FramingTest.
    return "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
           "Accept-Ranges:bytes\nContent-Length:" +
           std::to_string(bodyLength) + "\n\n";
}

// The table shows that the three characters after the first '.' of the whole name decide, compared
// case-sensitively, and anything unknown falls back to "text/html". "a.b.png" yields "b.p", and
// "dir.d/x.png" yields "d/x".
TEST(FileTypeTest, ExtensionTableAndItsEdges) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.bmp", "image/bmp"},
        {"a.gif", "image/gif"},
        {"a.ico", "image/x-icon"},
        {"a.jpg", "image/jpeg"},
        {"a.avi", "video/avi"},
        {"a.css", "text/css"},
        {"a.dll", "application/x-msdownload"},
        {"a.exe", "application/x-msdownload"},
        {"a.dtd", "text/xml"},
        {"a.mp3", "audio/mp3"},
        {"a.mpg", "video/mpg"},
        {"a.png", "image/png"},
        {"a.ppt", "application/vnd.ms-powerpoint"},
        {"a.xls", "application/vnd.ms-excel"},
        {"a.doc", "application/msword"},
        {"a.mp4", "video/mpeg4"},
        {"a.wma", "audio/x-ms-wma"},
        {"a.wmv", "video/x-ms-wmv"},
        {"", "text/html"},
        {"noextension", "text/html"},
        {"a.jpgx", "image/jpeg"},  // three characters decide
        {"a.JPG", "text/html"},    // case-sensitive
        {"a.pn", "text/html"},
        {"a.txt", "text/html"},
        {"a.b.png", "text/html"},  // the first dot starts the extension
        {"dir.d/x.png", "text/html"},
        {"a.", "text/html"},
    };
    // EXPECT_STREQ compares text, so getfiletype may return any pointer to equal characters.
    for (const auto& c : cases) EXPECT_STREQ(getfiletype(c.name), c.type) << c.name;
}

// The token is compared case-insensitively and by prefix, so "GETX" counts as GET and "POSTED" as
// POST. Nine characters still classify, ten do not, and without a blank the token is empty, which
// gives kHttpOtherMethod.
TEST(MethodTest, TokenBeforeFirstBlankComparedByPrefix) {
    const struct {
        const char* header;
        int method;
    } cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", kHttpGet},
        {"get / HTTP/1.1\r\n\r\n", kHttpGet},
        {"GETX / HTTP/1.1\r\n\r\n", kHttpGet},
        {"POST / HTTP/1.1\r\n\r\n", kHttpPost},
        {"post /", kHttpPost},
        {"POSTED /", kHttpPost},
        {"OPTIONS * HTTP/1.1\r\n\r\n", kHttpOptions},
        {"options /", kHttpOptions},
        {"OPTIONSXY /", kHttpOptions},       // 9 characters: still classified
        {"OPTIONSXYZ /", kHttpOtherMethod},  // 10: other
        {"POSTPOSTPOST /", kHttpOtherMethod},
        {"PUT / HTTP/1.1\r\n\r\n", kHttpOtherMethod},
        {"DELETE /", kHttpOtherMethod},
        {"GE /", kHttpOtherMethod},
        {"", kHttpOtherMethod},
        {"GET", kHttpOtherMethod},  // no blank: empty token
        {" GET /", kHttpOtherMethod},
        {"POST\r\nHost: x y", kHttpOtherMethod},  // the token runs to the first blank
    };
    for (const auto& c : cases) EXPECT_EQ(get_http_GetOrPost(c.header), c.method) << c.header;
}

// The accepted range is 0 to 1048576, and leading zeros are allowed. The first of two
// Content-Length lines wins. A blank before the colon means the line is not this header (kNone),
// while a sign, letters, an inner blank or an empty value make it kInvalid.
TEST(ContentLengthTest, HeaderLineInAnyCaseWithBlanksAndBoundedDigits) {
    const std::string line = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        std::string headers;
        ContentLengthState state;
        int bodayLen;
    } cases[] = {
        {"Content-Length: 13\r\n\r\n", ContentLengthState::kValid, 13},
        {"content-length: 13\r\n\r\n", ContentLengthState::kValid, 13},
        {"CONTENT-LENGTH:13\n\n", ContentLengthState::kValid, 13},
        {"Content-Length:   13  \r\n\r\n", ContentLengthState::kValid, 13},
        {"Content-Length:\t7\t\r\n\r\n", ContentLengthState::kValid, 7},
        {"Content-Length: 0\r\n\r\n", ContentLengthState::kValid, 0},
        {"Content-Length: 0001048\r\n\r\n", ContentLengthState::kValid, 1048},
        {"Content-Length: 1048576\r\n\r\n", ContentLengthState::kValid, 1048576},
        {"X: 1\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\n", ContentLengthState::kValid, 5},
        {"\r\n", ContentLengthState::kNone, 0},
        {"X-Content-Length: 5\r\n\r\n", ContentLengthState::kNone, 0},
        {"Content-Length : 5\r\n\r\n", ContentLengthState::kNone, 0},
        {"Content-Length: 1048577\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: 2000000\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: 12345678\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: -5\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: +5\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: abc\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: 13abc\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: 1 3\r\n\r\n", ContentLengthState::kInvalid, -1},
        {"Content-Length: \r\n\r\n", ContentLengthState::kInvalid, -1},
    };
    for (const auto& c : cases) {
        const std::string header = line + c.headers;
        // `length` is only compared for kValid, so the other cases leave open what
        // FindContentLength writes.
        long length = -1;
        EXPECT_EQ(FindContentLength(header.c_str(), &length), c.state) << c.headers;
        if (c.state == ContentLengthState::kValid) {
            EXPECT_EQ(length, c.bodayLen) << c.headers;
        }
        // get_http_BodayLen follows the same rules with one number: the length when valid, 0 when
        // absent, -1 when invalid.
        EXPECT_EQ(get_http_BodayLen(header.c_str()), c.bodayLen) << c.headers;
    }
    // The request line is no header line.
    EXPECT_EQ(get_http_BodayLen("Content-Length: 5 HTTP/1.1\r\n\r\n"), 0);
}

// The value keeps its case, loses surrounding blanks and tabs, and several Origin lines are joined
// with ", ". A header name must match whole and right before the colon, so "X-Origin",
// "Origin-Agent-Cluster" and "Origin :" do not count.
TEST(OriginHeaderTest, HeaderLineInAnyCaseTextAsSentSeveralJoined) {
    const std::string line = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        std::string headers;
        bool found;
        std::string origin;
    } cases[] = {
        {"Origin: https://bank.example\r\n\r\n", true, "https://bank.example"},
        {"origin: http://127.0.0.1:8080\r\n\r\n", true, "http://127.0.0.1:8080"},
        {"ORIGIN:null\n\n", true, "null"},
        {"Origin: \t https://bank.example \t\r\n\r\n", true, "https://bank.example"},
        {"Origin: https://Bank.Example\r\n\r\n", true, "https://Bank.Example"},
        {"Origin:\r\n\r\n", true, ""},
        {"Origin: https://bank.example", true, "https://bank.example"},  // the block's last line
        {"Origin: https://a.example\r\nX: 1\r\norigin: https://b.example\r\n\r\n", true,
         "https://a.example, https://b.example"},
        {"Origin: null\r\nOrigin: null\r\n\r\n", true, "null, null"},
        {"\r\n", false, ""},
        {"X-Origin: https://bank.example\r\n\r\n", false, ""},
        {"Origin-Agent-Cluster: ?1\r\n\r\n", false, ""},
        {"Origin : https://bank.example\r\n\r\n", false, ""},
        {"Referer: https://bank.example/Origin: x\r\n\r\n", false, ""},
    };
    for (const auto& c : cases) {
        const std::string header = line + c.headers;
        // Starting from "left over" shows that FindOrigin sets the output even when it finds
        // nothing: the table expects "" for those cases.
        std::string origin = "left over";
        EXPECT_EQ(FindOrigin(header.c_str(), &origin), c.found) << c.headers;
        EXPECT_EQ(origin, c.origin) << c.headers;
    }
    // The request line is no header line.
    std::string origin;
    EXPECT_FALSE(FindOrigin("Origin: x HTTP/1.1\r\n\r\n", &origin));
}

// On success (0), the header block is copied with its terminator and the body is copied into a new
// malloc'd block. With an empty body the result is 1 and only the header is filled. With no header
// end, a NUL before it, or a block too large for `header`, the result is 1 and nothing is written.
TEST(SplitTest, HeaderBlockAndBodyCopy) {
    const struct {
        std::string received;
        int result;
        std::string header, body;
    } cases[] = {
        {"POST / HTTP/1.1\r\nA: b\r\n\r\nbody", 0, "POST / HTTP/1.1\r\nA: b\r\n\r\n", "body"},
        {"POST / HTTP/1.1\nA: b\n\nbody\n", 0, "POST / HTTP/1.1\nA: b\n\n", "body\n"},
        // "\r\n\r\n" anywhere wins over an earlier "\n\n".
        {"POST /\n\nbody\r\n\r\nmore", 0, "POST /\n\nbody\r\n\r\n", "more"},
        {std::string("POST /\r\n\r\nbo\0dy", 15), 0, "POST /\r\n\r\n", std::string("bo\0dy", 5)},
        {"POST / HTTP/1.1\r\nA: b\r\n\r\n", 1, "POST / HTTP/1.1\r\nA: b\r\n\r\n", ""},    // no body
        {"POST / HTTP/1.1\r\nA: b\r\n", 1, "", ""},                                       // no header block
        {std::string("POST /\0\r\n\r\nbody", 15), 1, "", ""},                             // the search stops at a NUL
        {"POST / HTTP/1.1\r\nX: " + std::string(8200, 'x') + "\r\n\r\nbody", 1, "", ""},  // does not fit
    };
    for (const auto& c : cases) {
        // Filling with '#' and -7 lets the test see whether get_http_Content wrote anything.
        char header[kHttpHeaderFieldSize];
        std::memset(header, '#', sizeof(header));
        int headerLength = -7, bodyLength = -7;
        // On success the function frees this block and stores a new one; on failure `body` still
        // points here and `owned` frees it, so nothing leaks either way.
        char* earlierBody = static_cast<char*>(std::malloc(4));  // a split before: released on success
        std::strcpy(earlierBody, "old");
        char* body = earlierBody;
        const int result = get_http_Content(c.received.data(), static_cast<int>(c.received.size()), header,
                                            &headerLength, &body, &bodyLength);
        const MallocBlock owned(body);
        EXPECT_EQ(result, c.result) << c.received;
        if (c.header.empty()) {
            EXPECT_EQ(headerLength, -7);
            EXPECT_EQ(header[0], '#');
        } else {
            EXPECT_EQ(std::string(header, static_cast<size_t>(headerLength)), c.header);
            EXPECT_EQ(header[headerLength], '\0');
        }
        if (result != 0) {
            EXPECT_EQ(body, earlierBody);
            EXPECT_EQ(bodyLength, -7);
            continue;
        }
        // The body may hold NUL bytes, so its length, not strlen, bounds it; a terminating NUL
        // follows it.
        EXPECT_EQ(std::string(body, static_cast<size_t>(bodyLength)), c.body);
        EXPECT_EQ(body[bodyLength], '\0');
    }
}

// The characters just outside a-z and A-Z ('{', '`', '@', '[') and the UTF-8 bytes of é stay as
// they are.
TEST(ToUpperTest, OnlyAsciiLettersChange) {
    char text[] = "abz AZ 09-{`@[ \xc3\xa9 get";
    to_upper(text);
    EXPECT_STREQ(text, "ABZ AZ 09-{`@[ \xc3\xa9 GET");
}

// make_net_buf frames the first `length` bytes of content as a NUL-terminated malloc'd block, and
// returns NULL for a length of 0 or below. For 28 bytes the header is 16+24+18+31+20+15 bytes,
// plus 2 digits and "\n\n", which makes 128.
TEST(FramingTest, HeaderThenExactlyTheBodyBytes) {
    const struct {
        std::string content;
        int length;
    } cases[] = {
        {"hello", 5},
        {std::string("a\0b", 3), 3},  // bytes, not text
        {"only the first part", 4},   // the first n bytes
        {std::string(28, 'j'), 28},   // a two-digit length: 128 header bytes
        {std::string(100000, 'k'), 100000},
    };
    for (const auto& c : cases) {
        const MallocBlock framed(make_net_buf(c.content.data(), c.length));
        ASSERT_TRUE(framed);
        const std::string expected = ExpectedHeader(static_cast<size_t>(c.length)) + c.content.substr(0, c.length);
        // Only header plus `length` bytes are compared, so the rest of a longer content must not
        // appear before the NUL.
        EXPECT_EQ(std::string(framed.get(), expected.size()), expected);
        EXPECT_EQ(framed.get()[expected.size()], '\0');
    }
    EXPECT_EQ(ExpectedHeader(28).size(), 128u);
    EXPECT_EQ(make_net_buf("x", 0), nullptr);
    EXPECT_EQ(make_net_buf("x", -1), nullptr);
}

// The preflight answer is a fixed 204 with no Content-Length, so the service writes its 283 bytes
// unchanged.
TEST(FramingTest, PreflightIsTheFixed283Bytes) {
    ASSERT_EQ(kHttpPreflightAnswerLength, 283u);
    EXPECT_EQ(std::string(kHttpPreflightAnswer, kHttpPreflightAnswerLength),
              "HTTP/1.1 204 OK\nAccess-Control-Allow-Origin: *\nAccess-Control-Allow-Method: POST, OPTIONS\n"
              "Access-Control-Allow-Headers: Authorization, Content-Type, Depth, User-Agent, X-File-Size, "
              "X-Requested-With, X-Requested-By, If-Modified-Since, X-File-Name, X-File-Type, Cache-Control, "
              "Origin\n\n");
}

// make_http_content_post hands the body to the command layer, frames its reply, and returns the
// total length. When the command layer answers nothing, as for a body without ':', it returns 0
// and leaves the out pointer alone. Both bodies are recorded all the same.
TEST(PostReplyTest, FramesTheCommandLayersReplyOrLeavesTheBufferAlone) {
    hosthttp::TakeRecordedBodies();
    char body[] = "getversion:{}";
    char* framed = nullptr;
    const int length = make_http_content_post(body, &framed);
    const MallocBlock owned(framed);
    const std::string expected = ExpectedHeader(13) + "ok getversion";
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(framed, static_cast<size_t>(length)), expected);

    char noColon[] = "getversion";
    // The sentinel address would change if make_http_content_post wrote the pointer.
    char sentinel = 0;
    char* untouched = &sentinel;
    EXPECT_EQ(make_http_content_post(noColon, &untouched), 0);
    EXPECT_EQ(untouched, &sentinel);
    EXPECT_EQ(hosthttp::TakeRecordedBodies(), (std::vector<std::string>{"getversion:{}", "getversion"}));
}

}  // namespace
