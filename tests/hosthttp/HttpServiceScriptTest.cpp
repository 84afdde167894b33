// The service's read-and-answer loop over scripted reads: how many reads a request takes,
// when reading stops, what is refused, and how a reply is written.
#include "HttpRequestReader.h"
#include "HttpRequestText.h"
#include "HttpResponse.h"
#include "HttpService.h"
#include "RecordingPortal.h"
#include "ScriptedHttpConnection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vektest::ScriptedHttpConnection;
using vektest::ScriptedRead;

// Unlike the table test's Post, this one sends no Origin header, so the command layer records no
// origin for these requests.
std::string Post(const std::string& body, const std::string& lengthHeader = "Content-Length: ") {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" + lengthHeader +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Framed(const std::string& body) {
    return "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
           "Accept-Ranges:bytes\nContent-Length:" +
           std::to_string(body.size()) + "\n\n" + body;
}

// A POST of exactly `total` bytes whose body starts with `command`.
std::string PostOfSize(size_t total, const std::string& command) {
    size_t padding = total - Post(command).size();
    const std::string first = Post(command + std::string(padding, 'p'));
    padding -= first.size() - total;  // the length took more digits
    return Post(command + std::string(padding, 'p'));
}

// A read per piece of `text`, `size` bytes each.
std::vector<ScriptedRead> Pieces(const std::string& text, size_t size) {
    // Each piece is one scripted read; the last may be shorter than `size`.
    std::vector<ScriptedRead> reads;
    for (size_t at = 0; at < text.size(); at += size) reads.push_back({text.substr(at, size)});
    return reads;
}

class HttpServiceScriptTest : public ::testing::Test {
protected:
    // Draining both recording queues keeps bodies and origins from earlier tests out of each
    // comparison.
    void SetUp() override {
        hosthttp::TakeRecordedBodies();
        hosthttp::TakeRecordedOrigins();
    }
};

// Reading stops at the read that completes the announced length. The big request is 84 header
// bytes plus 5008 body bytes, which makes 2048 + 2048 + 996, so 3 reads. The 4096-byte request
// ends exactly on its second 2048-byte read, and no third read is made.
TEST_F(HttpServiceScriptTest, CompleteRequestIsAnsweredAfterTheReadThatCompletesIt) {
    const std::string version = Post("getversion:{}");
    const std::string big = Post("bytes:5 " + std::string(5000, 'p'));
    const std::string boundary = PostOfSize(4096, "bytes:3 ");
    ASSERT_EQ(boundary.size(), 4096u);
    const struct {
        const char* name;
        std::vector<ScriptedRead> reads;
        int readsMade;
        std::string dispatched, reply;
    } cases[] = {
        {"one segment", {{version}}, 1, "getversion:{}", "ok getversion"},
        {"body after the headers",
         {{version.substr(0, version.size() - 13)}, {"getversion:{}"}},
         2,
         "getversion:{}",
         "ok getversion"},
        {"header split after 30 bytes",
         {{version.substr(0, 30)}, {version.substr(30)}},
         2,
         "getversion:{}",
         "ok getversion"},
        {"full reads then a short one", Pieces(big, 2048), 3, big.substr(big.size() - 5008), "abcde"},
        {"request ending on a 2048-byte boundary", Pieces(boundary, 2048), 2,
         boundary.substr(boundary.find("\r\n\r\n") + 4), "abc"},
        {"longer body than announced: only the announced bytes",
         {{"POST / HTTP/1.1\r\nContent-Length: 13\r\n\r\ngetversion:{}trailing"}},
         1,
         "getversion:{}",
         "ok getversion"},
        {"lower-case content-length",
         {{Post("getversion:{}", "content-length:  ")}},
         1,
         "getversion:{}",
         "ok getversion"},
        {"body without ':' reaches the command layer, which answers nothing",
         {{Post("getversion")}},
         1,
         "getversion",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpConnection connection(c.reads);
        // In these cases ServeHttpConnection returns true exactly when a framed reply was written.
        EXPECT_EQ(ServeHttpConnection(connection), !c.reply.empty());
        EXPECT_EQ(hosthttp::TakeRecordedBodies(), std::vector<std::string>{c.dispatched});
        EXPECT_EQ(connection.readCount, c.readsMade);
        EXPECT_EQ(connection.written, c.reply.empty() ? "" : Framed(c.reply));
    }
}

// Every refusal ends with nothing written and nothing dispatched. `readsAfterEnd` of at most 1
// shows the loop stops after a read that reports the time-out or the end, instead of reading on. A
// Content-Length of 0 is complete but still gets no dispatch.
TEST_F(HttpServiceScriptTest, ReadingEndsWithoutAnswerOrDispatch) {
    const std::string version = Post("getversion:{}");
    const struct {
        const char* name;
        std::vector<ScriptedRead> reads;
    } cases[] = {
        {"announced 20, sent 10, then the receive time-out",
         {{"POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\n0123456789"}, {"", true}}},
        {"announced 20, sent 10, then closed", {{"POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\n0123456789"}}},
        {"Content-Length 0 is complete with no body", {{"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}}},
        {"length -5", {{"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nab:c"}}},
        {"length abc", {{"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nab:c"}}},
        {"length 2000000", {{"POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nab:c"}}},
        {"header block never ends", {{version.substr(0, 40)}, {"", true}}},
        {"header block over 8191 bytes", {{"POST / HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\nab:c"}}},
        {"GET", {{"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}}},
        {"PUT with a body", {{"PUT / HTTP/1.1\r\nContent-Length: 13\r\n\r\ngetversion:{}"}}},
        {"nothing at all", {{"", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpConnection connection(c.reads);
        EXPECT_FALSE(ServeHttpConnection(connection));
        EXPECT_EQ(connection.written, "");
        EXPECT_TRUE(hosthttp::TakeRecordedBodies().empty());
        EXPECT_LE(connection.readsAfterEnd, 1);
    }
}

// Without a length the body is collected over the reads until reading ends, then dispatched whole:
// "getver" and "sion:{}" arrive as one body.
TEST_F(HttpServiceScriptTest, PostWithoutLengthIsDispatchedWhenReadingEnds) {
    ScriptedHttpConnection connection({{"POST / HTTP/1.1\r\n\r\ngetver"}, {"sion:{}"}, {"", true}});
    EXPECT_TRUE(ServeHttpConnection(connection));
    EXPECT_EQ(hosthttp::TakeRecordedBodies(), std::vector<std::string>{"getversion:{}"});
    EXPECT_EQ(connection.written, Framed("ok getversion"));
}

// The command layer hears which origin's page sent a body: the header block's Origin, or
// none; a body's own lines are no headers.
TEST_F(HttpServiceScriptTest, OriginReachesTheCommandLayer) {
    // Origins are joined with ", " as FindOrigin does; an Origin line after the blank line belongs
    // to the body and yields no origin.
    const struct {
        const char* name;
        std::string headers, body;
        std::optional<std::string> origin;
    } cases[] = {
        {"no Origin (a local program)", "", "getversion:{}", std::nullopt},
        {"a page's origin", "Origin: https://bank.example\r\n", "getversion:{}", "https://bank.example"},
        {"an opaque origin", "origin: null\r\n", "getversion:{}", "null"},
        {"two Origin lines", "Origin: https://bank.example\r\nOrigin: https://mallory.example\r\n", "getversion:{}",
         "https://bank.example, https://mallory.example"},
        {"Origin in the body", "", "getversion:{}\r\nOrigin: https://bank.example\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpConnection connection({{"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                            "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body}});
        EXPECT_TRUE(ServeHttpConnection(connection));
        EXPECT_EQ(hosthttp::TakeRecordedBodies(), std::vector<std::string>{c.body});
        EXPECT_EQ(hosthttp::TakeRecordedOrigins(), std::vector<std::optional<std::string>>{c.origin});
    }
}

// The preflight answer goes out unchanged and never reaches the command layer.
TEST_F(HttpServiceScriptTest, PreflightAnswerIsWrittenAsItStands) {
    ScriptedHttpConnection connection({{"OPTIONS / HTTP/1.1\r\nOrigin: https://example.test\r\n\r\n"}});
    EXPECT_TRUE(ServeHttpConnection(connection));
    EXPECT_EQ(connection.written, std::string(kHttpPreflightAnswer, kHttpPreflightAnswerLength));
    EXPECT_TRUE(hosthttp::TakeRecordedBodies().empty());
}

// With 999, the reply of about 70000 bytes takes many short writes, and all of them must add up to
// the whole framing. With 0, the first write fails, the loop stops after it, and
// ServeHttpConnection returns false.
TEST_F(HttpServiceScriptTest, ReplyIsWrittenWholeThroughShortWritesAndStopsAtAFailedOne) {
    const std::string request = Post("bytes:70000");
    ScriptedHttpConnection shortWrites({{request}}, 999);
    EXPECT_TRUE(ServeHttpConnection(shortWrites));
    EXPECT_EQ(shortWrites.written, Framed(hosthttp::PatternBytes(70000)));

    ScriptedHttpConnection failing({{request}}, 0);
    EXPECT_FALSE(ServeHttpConnection(failing));
    EXPECT_EQ(failing.writeCount, 1);
}

// ReadHttpRequest fills `request` and says how reading ended: complete, over the cap, or past the
// deadline. 2047 fits exactly in 700-byte pieces, while a 5000-byte request stops at cap plus one
// byte.
TEST_F(HttpServiceScriptTest, ReaderKeepsToItsByteCapAndDeadline) {
    // The query child's limits: 2047 bytes.
    const std::string fits = PostOfSize(2047, "QueryService");
    ASSERT_EQ(fits.size(), 2047u);
    PosixKit::WipedString request;
    ScriptedHttpConnection exact(Pieces(fits, 700));
    EXPECT_EQ(ReadHttpRequest(exact, 2047, std::chrono::seconds(3), request), HttpReadEnd::kComplete);
    EXPECT_EQ(std::string_view(request), fits);

    const std::string over = PostOfSize(5000, "QueryService");
    request.clear();
    ScriptedHttpConnection tooLong({{over}});
    EXPECT_EQ(ReadHttpRequest(tooLong, 2047, std::chrono::seconds(3), request), HttpReadEnd::kTooLarge);
    EXPECT_EQ(request.size(), 2048u);  // never more than one byte past the cap

    // The service's cap: the largest header block with the largest body is read whole...
    const std::string body = "bytes:1 " + std::string(kMaxHttpBodyLength - 8, 'p');
    std::string largest = Post(body);
    const size_t headerLength = largest.size() - body.size();
    // The inserted line is "X: " (3 bytes), n letters and "\r\n" (2 bytes), hence the minus 5: the
    // header block grows to kHttpHeaderFieldSize - 1, and with the largest body the request equals
    // kMaxHttpRequestBytes.
    largest.insert(17, "X: " + std::string(kHttpHeaderFieldSize - 1 - headerLength - 5, 'h') + "\r\n");
    ASSERT_EQ(HttpHeaderBlockLength(largest.c_str(), largest.size()), size_t(kHttpHeaderFieldSize - 1));
    ASSERT_EQ(largest.size(), kMaxHttpRequestBytes);
    request.clear();
    ScriptedHttpConnection largestConnection(Pieces(largest, 65536));
    EXPECT_EQ(ReadHttpRequest(largestConnection, kMaxHttpRequestBytes, kHttpRequestDeadline, request),
              HttpReadEnd::kComplete);
    EXPECT_EQ(std::string_view(request), largest);

    // ...while a POST without a length is cut one byte past the cap.
    const std::string unsized = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // `huge` is kMaxHttpRequestBytes + 1 bytes. Without a length nothing marks the end, so reading
    // stops only once the cap is passed.
    const std::string huge = unsized + std::string(kMaxHttpRequestBytes + 1 - unsized.size(), 'p');
    request.clear();
    ScriptedHttpConnection hugeConnection(Pieces(huge, 65536));
    EXPECT_EQ(ReadHttpRequest(hugeConnection, kMaxHttpRequestBytes, kHttpRequestDeadline, request),
              HttpReadEnd::kTooLarge);
    EXPECT_EQ(request.size(), kMaxHttpRequestBytes + 1);

    // An incomplete request past its deadline is given up after that read.
    request.clear();
    // With a zero deadline, the first read already finds time up and the request still incomplete,
    // so the second scripted read is never made.
    ScriptedHttpConnection trickle({{"POST / HTTP/1.1\r\n"}, {"Content-Length: 5\r\n"}});
    EXPECT_EQ(ReadHttpRequest(trickle, kMaxHttpRequestBytes, std::chrono::milliseconds(0), request),
              HttpReadEnd::kOvertime);
    EXPECT_EQ(trickle.readCount, 1);
}

}  // namespace
