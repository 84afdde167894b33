// HttpDownload against a plain loopback server: the body reaches the caller's sink block
// by block and only up to its framing's end, within the limit; a body that does not come
// whole (cut, reset, stalled, over the limit, refused by the sink) is a failure with its
// own code, and nothing is zero-filled or held.
#include "HttpFixture.h"
#include "HttpTestServer.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using httptest::url;
using vektest::HttpTestServer;
using vektest::ResponseEnd;
using vektest::ResponseScript;
using vektest::ResponseSegment;
using namespace std::chrono_literals;

// This is the response limit set on each parameterized transfer, and the sink must never receive
// more than this.
constexpr DWORD kLimit = 64 * 1024;
// This is the code the sink returns to refuse a block, and HttpDownload must hand back exactly
// this value.
constexpr DWORD kSinkRefusal = 0xE0000013UL;
const std::string kOk = "HTTP/1.1 200 OK\r\n";

std::string sizedHead(size_t length) { return kOk + "Content-Length: " + std::to_string(length) + "\r\n\r\n"; }

// What the sink was handed: the bytes, the largest block and the totals it was told.
struct Sink {
    std::string bytes;
    size_t largestBlock = 0;
    std::vector<LONG> totals;
    size_t refuseAfter = SIZE_MAX;  // refuses the block that would pass this many bytes

    static DWORD Take(LPVOID self, BYTE* block, DWORD size, LONG total) {
        Sink* sink = static_cast<Sink*>(self);
        // Refusal is checked before appending, so the bytes of a refused block never reach bytes.
        if (sink->bytes.size() + size > sink->refuseAfter) return kSinkRefusal;
        sink->bytes.append(reinterpret_cast<char*>(block), size);
        sink->largestBlock = std::max<size_t>(sink->largestBlock, size);
        // Only changes of the announced total are recorded, so a total that stays the same across
        // all blocks gives a single entry.
        if (sink->totals.empty() || sink->totals.back() != total) sink->totals.push_back(total);
        return 0;
    }
};

struct DownloadCase {
    const char* name;
    std::vector<ResponseSegment> segments;
    ResponseEnd end;
    DWORD result;
    std::string body;  // what the sink got
    // Where the reads split the bytes decides how much came before the end: then the sink
    // got a beginning of `body`.
    bool beginningOnly = false;
    // This is copied into the sink's refuseAfter; SIZE_MAX means the sink never refuses.
    size_t refuseAfter = SIZE_MAX;
};

// This lets gtest print a failing case by its name instead of dumping its fields.
void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

std::vector<DownloadCase> downloadCases() {
    // At 3 * 8192 + 100 bytes the body is longer than three 8192-byte blocks, so it must reach the
    // sink as several blocks.
    const std::string big(3 * 8192 + 100, 'b');
    const std::string overLimit(kLimit + 1, 'o');
    // Each case gives the segments the server sends in order (some after a pause), how the
    // connection then ends, the expected result and the bytes the sink should hold. Stall keeps
    // the connection open without data, so a body that is complete by its framing must succeed
    // without waiting for a close.
    return {
        {"SizedWhole", {{sizedHead(5) + "hello"}}, ResponseEnd::Close, 0, "hello"},
        {"SizedAcrossSegmentsAndReads",
         {{sizedHead(big.size()) + big.substr(0, 10)}, {big.substr(10), 20ms}},
         ResponseEnd::Close,
         0,
         big},
        {"ExcessIsNotPassedOn", {{sizedHead(3) + "abcdef"}, {"ghi", 20ms}}, ResponseEnd::Stall, 0, "abc"},
        {"ZeroLength", {{sizedHead(0)}}, ResponseEnd::Stall, 0, ""},
        {"SizedCutShort", {{sizedHead(10) + "abc"}}, ResponseEnd::Close, VekError::kHttpBodyIncomplete, "abc"},
        {"SizedReset", {{sizedHead(10) + "abc"}}, ResponseEnd::Reset, VekError::kHttpBodyIncomplete, "abc", true},
        {"SizedStalls", {{sizedHead(10) + "abc"}}, ResponseEnd::Stall, VekError::kTimedOut, "abc"},
        {"NoHeaderBlock", {{kOk + "Content-Length: 3\r\n"}}, ResponseEnd::Close, VekError::kHttpBodyIncomplete, ""},
        {"NothingAtAll", {}, ResponseEnd::Close, VekError::kHttpBodyIncomplete, ""},
        {"NegativeLength",
         {{kOk + "Content-Length: -5\r\n\r\nabc"}},
         ResponseEnd::Close,
         VekError::kHttpBodyIncomplete,
         "abc"},
        {"AnnouncedOverTheLimit",
         {{sizedHead(kLimit + 1) + "abc"}},
         ResponseEnd::Close,
         VekError::kHttpResponseLimit,
         ""},
        {"UnsizedToTheClose", {{kOk + "\r\nab"}, {"cd", 20ms}}, ResponseEnd::Close, 0, "abcd"},
        {"UnsizedStalls", {{kOk + "\r\nab"}}, ResponseEnd::Stall, VekError::kTimedOut, "ab"},
        {"UnsizedReset", {{kOk + "\r\nab"}}, ResponseEnd::Reset, VekError::kHttpBodyIncomplete, "ab", true},
        {"UnsizedOverTheLimit",
         {{kOk + "\r\n"}, {overLimit}},
         ResponseEnd::Close,
         VekError::kHttpResponseLimit,
         overLimit,
         true},
        {"ChunkedWhole",
         {{kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}, {"2\r\nde\r\n0\r\n\r\n", 20ms}},
         ResponseEnd::Close,
         0,
         "abcde"},
        {"ChunkedCutBeforeTheLastChunk",
         {{kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}},
         ResponseEnd::Close,
         VekError::kHttpBodyIncomplete,
         "abc"},
        {"ChunkedCutInAChunk",
         {{kOk + "Transfer-Encoding: chunked\r\n\r\n"}, {"8\r\nabc", 20ms}},
         ResponseEnd::Close,
         VekError::kHttpBodyIncomplete,
         "abc"},
        {"SinkRefuses",
         {{sizedHead(big.size()) + big}},
         ResponseEnd::Close,
         kSinkRefusal,
         big.substr(0, 4096),
         true,
         4096},
    };
}

class HttpDownloadCase : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(HttpDownloadCase, PassesOnTheBodyAndSaysWhetherItCameWhole) {
    const DownloadCase& c = GetParam();
    ResponseScript script;
    script.segments = c.segments;
    script.end = c.end;
    HttpTestServer server(script);
    CHttpTransfer transfer(FALSE);
    // The timeouts of 1000 let the stalled cases end in kTimedOut well inside the 5 s bound
    // checked below.
    transfer.SetTimeOut(1000, 1000);
    // The total deadline of 30000 is far above any case, so only the body limit, the framing and
    // the timeouts decide each result.
    transfer.SetResponseLimits(kLimit, 30000);
    Sink sink;
    sink.refuseAfter = c.refuseAfter;
    const std::wstring address = [&] {
        const std::string narrow = url("http", "127.0.0.1", server.port());
        return std::wstring(narrow.begin(), narrow.end());
    }();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transfer.HttpDownload(address.c_str(), Sink::Take, &sink), c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // For beginningOnly cases the received bytes must be a prefix of body, of whatever length the
    // reads delivered before the end.
    const std::string expected = c.beginningOnly ? c.body.substr(0, sink.bytes.size()) : c.body;
    EXPECT_EQ(sink.bytes, expected);
    EXPECT_LE(sink.bytes.size(), kLimit);
    EXPECT_LE(sink.largestBlock, 8192u) << "the body is passed on as it is read";
    EXPECT_LE(sink.totals.size(), 1u) << "one announced total for the whole body";
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpDownloadCase, ::testing::ValuesIn(downloadCases()),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

TEST(HttpDownload, WithoutASinkNothingIsSent) {
    HttpTestServer server(ResponseScript{{{sizedHead(2) + "ok"}}});
    CHttpTransfer transfer(FALSE);
    const std::string narrow = url("http", "127.0.0.1", server.port());
    const std::wstring address(narrow.begin(), narrow.end());
    // Without a sink the download is refused before connecting, so the server sees no connection
    // at all.
    EXPECT_EQ(transfer.HttpDownload(address.c_str(), nullptr, nullptr), VekError::kHttpBadRequest);
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpDownload, TricklingPeerEndsAtTheTotalDeadline) {
    ResponseScript script;
    script.segments = {{sizedHead(60)}};
    // Sixty one-byte segments 200 ms apart would take 12 s. A byte arrives far sooner than the
    // 3000 read timeout, so only the total deadline of 1000 can end the transfer inside 4 s.
    for (int i = 0; i < 60; ++i) script.segments.push_back({"x", 200ms});
    HttpTestServer server(script);
    CHttpTransfer transfer(FALSE);
    transfer.SetTimeOut(3000, 3000);
    transfer.SetResponseLimits(kLimit, 1000);
    Sink sink;
    const std::string narrow = url("http", "127.0.0.1", server.port());
    const std::wstring address(narrow.begin(), narrow.end());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transfer.HttpDownload(address.c_str(), Sink::Take, &sink), VekError::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    // Fewer than the 60 announced bytes arrived, and every byte that did arrive is an 'x'.
    EXPECT_LT(sink.bytes.size(), 60u);
    EXPECT_EQ(sink.bytes, std::string(sink.bytes.size(), 'x')) << "no zero-filled end";
}

}  // namespace
