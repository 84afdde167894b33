// The response reader over a scripted socket: how the bytes are split into reads
// decides nothing but what the Part of the body arrives with the header block; the
// table checks the collected body, every block the sink got (with its announced
// total), whether the reader tried to read past the script, and the limits; a second
// one whether the body came whole.
#include "HttpTransfer.h"
#include "ScriptedSocket.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vektest::ScriptedSocket;

// The transfer object's sink as HttpRequest installs it, with its collected body.
class CollectingTransfer : public CHttpTransfer {
public:
    // Builds a transfer object with FALSE, as fetch does, and exposes the body its sink collected.
    CollectingTransfer() : CHttpTransfer(FALSE) {}
    // Calls TrimBody and then copies m_sbRecvData out at the size it reports after that call.
    std::string body() {
        TrimBody();
        return std::string(reinterpret_cast<char*>(m_sbRecvData.GetBytes()), m_sbRecvData.GetSize());
    }
};

// One call to the sink: the bytes in that block and the announced total, which the table gives as
// the Content-Length, -1 without one and 0 for chunked bodies.
struct SinkCall {
    DWORD size;
    LONG total;
    bool operator==(const SinkCall& o) const { return size == o.size && total == o.total; }
};

// Lets gtest print the mismatching calls when the vectors differ.
void PrintTo(const SinkCall& call, std::ostream* os) { *os << "(" << call.size << ", " << call.total << ")"; }

class ScriptedClient : public CHttpClient {
public:
    // The socket the base constructor made is deleted and replaced by the scripted one, and the
    // client is marked as connected, so the reader reads the script without connecting. Record
    // becomes the sink, with this object as its parameter.
    ScriptedClient(std::vector<std::string> segments, bool head, DWORD maxBody)
        : CHttpClient(FALSE, "\r\n", FALSE), socket_(new ScriptedSocket(std::move(segments))) {
        delete m_pSocket;
        m_pSocket = socket_;
        m_bConnnect = TRUE;
        m_OnlyReceiveHead = head;
        m_fnReponseData = Record;
        m_DownloadRepnoseDataParamter = this;
        // The same limit goes to the client and to the collecting transfer; 0 leaves both at their
        // defaults.
        if (maxBody) {
            SetResponseLimits(maxBody, kDefaultTotalTimeOutMs);
            transfer.SetResponseLimits(maxBody, kDefaultTotalTimeOutMs);
        }
    }
    // Runs the reader's thread function on the calling thread and requires its exit value to be 0,
    // so every check after read() sees a finished read.
    void read() { GetThreadResult(GetReponseThread(this)); }
    DWORD failure() const { return m_dwReaderFailure; }
    bool complete() const { return m_bBodyComplete; }
    std::string headers() const { return m_ReponseHeaders.m_HeaderInfo.GetString(); }
    int readsAfterEnd() const { return socket_->readsAfterEnd; }

    CollectingTransfer transfer;
    std::vector<SinkCall> calls;

private:
    static void GetThreadResult(void* exitValue) { ASSERT_EQ(*static_cast<int*>(exitValue), 0); }
    // Logs each block and then hands it to the transfer's own sink, so the body is collected the
    // way HttpRequest collects it.
    static DWORD Record(LPVOID self, BYTE* bytes, DWORD size, LONG total) {
        auto* client = static_cast<ScriptedClient*>(self);
        client->calls.push_back({size, total});
        return CHttpTransfer::DownloadRepnoseData(&client->transfer, bytes, size, total);
    }
    ScriptedSocket* socket_;
};

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
// sized(5) gives the status line, "Content-Length: 5" and the empty line, with no body.
std::string sized(int length) { return kOk + "Content-Length: " + std::to_string(length) + "\r\n\r\n"; }

// readPastScript is true when the reader asked for more after the last segment, that is, when it
// waited for the close.
struct ReaderCase {
    const char* name;
    std::vector<std::string> segments;
    std::string body;
    std::vector<SinkCall> calls;
    bool readPastScript;
    DWORD failure = 0;
    bool head = false;
    DWORD maxBody = 0;  // 0: the default limit
};

std::vector<ReaderCase> readerCases() {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    // 30 chunks of 5000 bytes: the body outgrows its first room several times.
    std::vector<std::string> manyChunks = {kChunked};
    std::string manyBody;
    std::vector<SinkCall> manyCalls;
    for (char c = 'A'; c < 'A' + 30; ++c) {
        manyChunks.push_back("1388\r\n" + std::string(5000, c) + "\r\n");
        manyBody += std::string(5000, c);
        // Chunked blocks reach the sink with a total of 0.
        manyCalls.push_back({5000, 0});
    }
    manyChunks.push_back("0\r\n\r\n");
    // In the table, bytes past the Content-Length still reach the sink (6 bytes with total 3) but
    // the body keeps only 3; an early end is zero-filled; a negative length keeps what came with
    // the headers and reads no further; a chunk whose data ends with the first read is delivered
    // before the next size line; and each limit case fails with an empty body even after blocks
    // were already passed on.
    return {
        {"ManyChunksGrowTheBody", manyChunks, manyBody, manyCalls, false},
        {"LengthInTheHeaderRead", {sized(5) + "hello"}, "hello", {{5, 5}}, false},
        {"LengthAcrossReads", {sized(10), "01234", "56789"}, "0123456789", {{5, 10}, {5, 10}}, false},
        {"ZeroLength", {sized(0)}, "", {}, false},
        {"ZeroLengthDropsExcess", {sized(0) + "xy", "z"}, "", {}, false},
        {"EarlyEndIsZeroFilled", {sized(8) + "abc"}, std::string("abc\0\0\0\0\0", 8), {{3, 8}}, true},
        {"ExcessDropped", {sized(3) + "abcdef"}, "abc", {{6, 3}}, false},
        {"ExcessInALaterRead", {sized(3) + "ab", "cdef"}, "abc", {{2, 3}, {1, 3}}, false},
        {"NegativeLengthKeepsTheFirstBytes", {sized(-5) + "abc", "more"}, "abc", {{3, -5}}, false},
        {"CloseDelimited", {kOk + "\r\nab", "cd", "ef"}, "abcdef", {{2, -1}, {2, -1}, {2, -1}}, true},
        {"CloseDelimitedStartingLater", {kOk + "\r\n", "abc"}, "abc", {{3, -1}}, true},
        {"HeadReadsNoBody", {sized(5), "hello"}, "", {}, false, 0, true},
        {"TerminatorSplitAcrossReads", {kOk + "Content-Length: 2\r\n\r", "\nok"}, "ok", {{2, 2}}, false},
        {"NoHeaderEnd", {kOk + "A: b\r\n"}, "", {}, true},
        {"ChunkDataEndsAtTheFirstRead",
         {kChunked + "5\r\nhello", "\r\n3\r\nabc\r\n0\r\n\r\n"},
         "helloabc",
         {{5, 0}, {3, 0}},
         false},
        {"ChunkLongerThanTheFirstRead",
         {kChunked + "8\r\nabc", "defgh\r\n0\r\n\r\n"},
         "abcdefgh",
         {{3, 0}, {5, 0}},
         false},
        {"ChunkExtension", {kChunked, "1a;name=value\r\n" + alphabet + "\r\n0\r\n\r\n"}, alphabet, {{26, 0}}, false},
        {"ChunksFromTheConnection",
         {kChunked, "2\r\nab\r\n", "3\r\ncde\r\n", "0\r\n\r\n"},
         "abcde",
         {{2, 0}, {3, 0}},
         false},
        {"SizeLineSplitInTheFirstRead",
         {kChunked + "1", "0\r\n0123456789abcdef\r\n0\r\n\r\n"},
         "0123456789abcdef",
         {{16, 0}},
         true},  // the last chunk came with bytes already held: it waits for the close too
        {"LastChunkWithTheHeaderWaitsForTheClose", {kChunked + "3\r\nabc\r\n0\r\n\r\n"}, "abc", {{3, 0}}, true},
        {"HugeChunkSizeDoesNotWrap", {kChunked + "100000000\r\nabc"}, "", {}, false, VekError::kHttpResponseLimit},
        {"ChunkAboveTheLimit",
         {kChunked, "b\r\n0123456789a\r\n0\r\n\r\n"},
         "",
         {},
         false,
         VekError::kHttpResponseLimit,
         false,
         10},
        {"ChunkedBodyAboveTheLimit",
         {kChunked, "6\r\nabcdef\r\n", "6\r\nghijkl\r\n0\r\n\r\n"},
         "",
         {{6, 0}, {6, 0}},
         false,
         VekError::kHttpResponseLimit,
         false,
         10},
        {"CloseDelimitedAboveTheLimit",
         {kOk + "\r\n0123456789", "a"},
         "",
         {{10, -1}, {1, -1}},
         false,
         VekError::kHttpResponseLimit,
         false,
         10},
        {"LengthAboveTheLimit", {sized(11) + "abc"}, "", {}, false, VekError::kHttpResponseLimit, false, 10},
        {"LengthAboveTheDefaultLimit", {sized(600000000) + "abc"}, "", {}, false, VekError::kHttpResponseLimit},
        {"OversizedHeaderBlock", {kOk + "X: " + std::string(70000, 'a')}, "", {}, false, VekError::kHttpResponseLimit},
        {"OversizedSizeLine",
         {kChunked, "1;" + std::string(5000, 'x') + "\r\nz\r\n0\r\n\r\n"},
         "",
         {},
         false,
         VekError::kHttpResponseLimit},
        {"OversizedSizeLineWithTheHeader",
         {kChunked + "1;" + std::string(5000, 'x') + "\r\nz\r\n0\r\n\r\n"},
         "",
         {},
         false,
         VekError::kHttpResponseLimit},
    };
}

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, CollectsTheBody) {
    const ReaderCase& c = GetParam();
    ScriptedClient client(c.segments, c.head, c.maxBody);
    client.read();
    EXPECT_EQ(client.failure(), c.failure);
    EXPECT_EQ(client.calls, c.calls);
    EXPECT_EQ(client.readsAfterEnd() > 0, c.readPastScript) << client.readsAfterEnd() << " reads past the script";
    EXPECT_LE(client.readsAfterEnd(), 1) << "a connection that ended is not read again";
    // The body is compared only when the read succeeded, since a failed one leaves nothing defined
    // to compare.
    if (c.failure == 0) EXPECT_EQ(client.transfer.body(), c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reader, ::testing::ValuesIn(readerCases()),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// Whether the body reached the end its framing gives; an empty line reads as a chunk of
// size 0 but is not the last chunk.
struct EndCase {
    const char* name;
    std::vector<std::string> segments;
    bool complete;
    bool head = false;
};

// More bytes than announced still counts as complete, a negative length never does, HEAD is
// complete with no body, and a chunked body is complete only after a real last chunk.
const EndCase kEndCases[] = {
    {"AllAnnouncedBytes", {sized(5) + "hel", "lo"}, true},
    {"FewerThanAnnounced", {sized(8) + "abc"}, false},
    {"MoreThanAnnounced", {sized(3) + "abcdef"}, true},
    {"ZeroLength", {sized(0)}, true},
    {"NegativeLength", {sized(-5) + "abc"}, false},
    {"UnsizedToTheEnd", {kOk + "\r\nab", "cd"}, true},
    {"NoHeaderEnd", {kOk + "A: b\r\n"}, false},
    {"Head", {sized(5)}, true, true},
    {"LastChunkFromTheConnection", {kChunked, "2\r\nab\r\n", "0\r\n\r\n"}, true},
    {"LastChunkWithTheHeader", {kChunked + "3\r\nabc\r\n0\r\n\r\n"}, true},
    {"NoLastChunk", {kChunked, "2\r\nab\r\n"}, false},
    {"NoLastChunkWithTheHeader", {kChunked + "3\r\nabc\r\n"}, false},
    {"EmptyLineIsNoLastChunk", {kChunked, "2\r\nab\r\n", "\r\n"}, false},
    {"CutInsideAChunk", {kChunked, "8\r\nabc"}, false},
};

class ReaderEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ReaderEnd, TellsWhetherTheWholeBodyCame) {
    // 0 keeps the default limits.
    ScriptedClient client(GetParam().segments, GetParam().head, 0);
    client.read();
    EXPECT_EQ(client.complete(), GetParam().complete);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// HEAD mode with the body in the same segment: the stored headers end at the empty line and the
// "ok" after it is not kept.
TEST(ReaderHeaders, KeepTheBlockUpToTheEmptyLine) {
    ScriptedClient client({sized(2) + "ok"}, true, 0);
    client.read();
    EXPECT_EQ(client.headers(), sized(2));
    // A null argument gives a null result instead of a pointer to an exit value.
    EXPECT_EQ(CHttpClient::GetReponseThread(nullptr), nullptr);
}

}  // namespace
