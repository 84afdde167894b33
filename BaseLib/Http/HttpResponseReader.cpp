// The HTTP client's response reader: header block, then a body framed by chunking, by
// "Content-Length" or by the end of the connection, handed to the sink block by block.
#include "HttpTransfer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Used as the thread's exit value; it has static storage, so the returned pointer stays valid
// after the thread ends.
const int kReaderExitValue = 0;
constexpr int kHeadReadSize = 4096;
constexpr int kBodyReadSize = 8192;
constexpr int kChunkReadSize = 1024;

// Space plus tab through carriage return (\t \n \v \f \r), the same set as isspace in the C
// locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns -1 for a non-hex character, which is what ends the chunk-size scan.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// pthread entry that runs one response read for the client passed in. An exception is recorded as
// kHttpResponseLimit and the connection is closed, so the joining caller sees a failure instead of
// an escaping exception.
void* CHttpClient::GetReponseThread(void* lpParamter) {
    if (!lpParamter) return nullptr;
    CHttpClient* client = static_cast<CHttpClient*>(lpParamter);
    try {
        client->GetReponseThreadProc();
    } catch (...) {
        // Only storage can fail here (a body or header block that cannot be held).
        client->LimitExceeded();
        client->CloseConnection();
    }
    return const_cast<int*>(&kReaderExitValue);
}

// The recorded code stops the reading loops and is what the transfer reports. It is returned so
// that callers can return it directly.
DWORD CHttpClient::LimitExceeded() {
    m_dwReaderFailure = VekError::kHttpResponseLimit;
    return m_dwReaderFailure;
}

// Keeps only the first non-zero read result and maps time-outs to kTimedOut; HttpDownload uses
// this to tell a time-out from a short body. The result itself passes through unchanged.
DWORD CHttpClient::NoteReadFailure(DWORD result) {
    // The plain socket's receive time-out shows as the system's "try again".
    const bool timedOut = result == VekError::kTimedOut || result == static_cast<DWORD>(EAGAIN) ||
                          result == static_cast<DWORD>(EWOULDBLOCK);
    if (result && !m_dwReadFailure) m_dwReadFailure = timedOut ? VekError::kTimedOut : result;
    return result;
}

// Reads up to len bytes and sets len to the count that arrived. A receive of 0 bytes with no error
// marks the end of the stream; after that, later calls return 0 with len 0 without touching the
// socket.
DWORD CHttpClient::ReadSome(char* buf, int& len) {
    if (m_bStreamEnded) {
        len = 0;
        return 0;
    }
    if (std::chrono::steady_clock::now() >= m_tpDeadline) {
        // Like a receive time-out: the connection goes and the reader ends.
        CloseConnection();
        len = 0;
        return NoteReadFailure(VekError::kTimedOut);
    }
    const DWORD result = Recv(buf, len, 0);
    if (result == 0 && len == 0) m_bStreamEnded = TRUE;
    return NoteReadFailure(result);
}

// A non-zero result from the sink is stored as the reader's failure, and the loops stop on it. The
// total passed along is -1 when the size is unknown, and sizes of zero or less are not passed on.
DWORD CHttpClient::Deliver(const char* pbBuffer, int iSize) {
    if (iSize <= 0) return 0;
    const DWORD result =
        m_fnReponseData(m_DownloadRepnoseDataParamter, reinterpret_cast<BYTE*>(const_cast<char*>(pbBuffer)),
                        static_cast<DWORD>(iSize), m_lReponseDataTotalSize);
    if (result) m_dwReaderFailure = result;
    return result;
}

// Resets the per-response state, then reads until the blank line that ends the headers; bytes
// after it are the first bytes of the body. Framing is chosen in order: chunked Transfer-Encoding,
// then Content-Length, then reading to the end of the connection.
void CHttpClient::GetReponseThreadProc() {
    m_ReponseHeaders.m_HeaderInfo.Empty();
    m_lReponseDataTotalSize = 0;
    m_dwReaderFailure = 0;
    m_bStreamEnded = FALSE;
    m_bBodyComplete = FALSE;
    m_dwReadFailure = 0;
    m_tpDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_dwTotalTimeOutMs);
    std::string head;
    const char* headEnd = nullptr;
    // Stops on a read error, at the end of the stream, when the block passes kMaxHeaderBlock
    // without a blank line, or once the blank line is found. Without a blank line no headers are
    // kept and no body is read.
    while (!headEnd) {
        char buf[kHeadReadSize];
        int len = sizeof(buf);
        if (ReadSome(buf, len) != 0 || len <= 0) break;
        head.append(buf, static_cast<size_t>(len));
        headEnd = vek_strstri(head.data(), static_cast<int>(head.size()), "\r\n\r\n");
        if (!headEnd && head.size() > kMaxHeaderBlock) LimitExceeded();
        if (m_dwReaderFailure) break;
    }
    if (headEnd) {
        // The +4 covers the "\r\n\r\n" itself: a blank line found at offset 100 gives a 104-byte
        // header block.
        const size_t headerLength = static_cast<size_t>(headEnd - head.data()) + 4;
        if (headerLength > kMaxHeaderBlock) {
            LimitExceeded();
        } else {
            m_ReponseHeaders.m_HeaderInfo.Append(head.data(), static_cast<DWORD>(headerLength));
            if (m_OnlyReceiveHead) {
                m_bBodyComplete = TRUE;
            } else {
                const char* firstBody = head.data() + headerLength;
                const int firstLength = static_cast<int>(head.size() - headerLength);
                const CStringA coding = m_ReponseHeaders.GetHeaderValue("Transfer-Encoding");
                const CStringA length = m_ReponseHeaders.GetHeaderValue("Content-Length");
                if (vek_strstri(coding, coding.GetLength(), "chunked")) {
                    firstLength > 0 ? ReadChunkedBody(firstBody, firstLength) : ReadChunkedBody();
                } else if (!length.IsEmpty()) {
                    const long long announced = strtoll(length, nullptr, 10);
                    // A length above the smaller of the body limit and INT_MAX fails before any
                    // body is read; with a limit of 1000, "Content-Length: 1001" is refused. A
                    // negative length is clamped to INT_MIN.
                    if (announced > static_cast<long long>(std::min<DWORD>(m_dwMaxBodySize, INT_MAX))) {
                        LimitExceeded();
                    } else {
                        ReadSizedBody(firstBody, firstLength,
                                      announced < INT_MIN ? INT_MIN : static_cast<int>(announced));
                    }
                } else {
                    m_lReponseDataTotalSize = -1;
                    if (Deliver(firstBody, firstLength) == 0) ReadToEnd();
                    m_bBodyComplete = m_bStreamEnded;
                }
            }
        }
    }
    // Without keep-alive, the connection is closed after every response, whatever its outcome.
    if (!m_bKeepAlive) CloseConnection();
}

void CHttpClient::ReadSizedBody(const char* pFirstBody, int iFirstLength, int iBodySize) {
    m_lReponseDataTotalSize = iBodySize;
    // With a length of 0 whatever follows the header block is excess, like the bytes past
    // any other length, and is not kept.
    if (iBodySize == 0) {
        m_bBodyComplete = TRUE;
        return;
    }
    // After a negative length nothing more is read, and the body is never complete.
    if (Deliver(pFirstBody, iFirstLength) != 0 || iBodySize < 0) return;
    // rest is what still has to come after the held bytes: a length of 500 with 120 bytes held
    // reads 380 more. Held bytes past the length are still delivered, and the sink decides what to
    // keep.
    const int rest = iBodySize - iFirstLength;
    // ReadBody never reads past the body, so a stream that ended during it ended early.
    m_bBodyComplete = rest <= 0 || (ReadBody(rest, TRUE) == 0 && !m_bStreamEnded);
}

// Reads exactly iBodySize bytes in blocks of up to kBodyReadSize. Blocks go to the sink only when
// bInvokeCallback is set, which is how the chunked reader drops the CRLF after a chunk. When the
// stream ends it returns 0 early, and the caller checks m_bStreamEnded.
DWORD CHttpClient::ReadBody(int iBodySize, BOOL bInvokeCallback) {
    if (iBodySize < 0) return VekError::kHttpBadRequest;
    std::vector<char> buf(kBodyReadSize);
    for (int remaining = iBodySize; remaining > 0;) {
        int len = std::min(remaining, kBodyReadSize);
        std::fill(buf.begin(), buf.end(), 0);
        if (DWORD result = ReadSome(buf.data(), len)) return result;
        if (len <= 0) return 0;
        if (bInvokeCallback) {
            if (DWORD result = Deliver(buf.data(), len)) return result;
        }
        remaining -= len;
    }
    return 0;
}

// A read failure or the end of the stream returns 0, and the failure is left in m_dwReadFailure;
// only a sink failure is returned.
DWORD CHttpClient::ReadToEnd() {
    std::vector<char> buf(kBodyReadSize);
    for (;;) {
        int len = kBodyReadSize;
        if (ReadSome(buf.data(), len) != 0 || len <= 0) return 0;
        if (DWORD result = Deliver(buf.data(), len)) return result;
    }
}

// Parses the leading hex size after any whitespace and stops at the first non-hex character, so
// text after the digits is ignored. A size fails as soon as it passes the smaller of the limit and
// INT_MAX: with a limit of 4096, "1001" (4097) fails at its last digit.
DWORD CHttpClient::ChunkSize(const char* pLine, size_t iLength, int& iSize) {
    size_t i = 0;
    while (i < iLength && IsSpace(pLine[i])) ++i;
    unsigned long long size = 0;
    const unsigned long long limit = std::min<DWORD>(m_dwMaxBodySize, INT_MAX);
    const size_t firstDigit = i;
    for (int digit; i < iLength && (digit = HexDigit(pLine[i])) >= 0; ++i) {
        size = size * 16 + static_cast<unsigned>(digit);
        if (size > limit) return LimitExceeded();
    }
    // The last chunk ends the body; an empty line (a chunk's own line end, or the end of
    // the connection) also reads as size 0 but is not it.
    if (size == 0 && i > firstDigit) m_bBodyComplete = TRUE;
    iSize = static_cast<int>(size);
    return 0;
}

// Reads one byte at a time so that no byte after the line's CRLF is consumed. The line keeps its
// CRLF. Reading stops early at the end of the stream, and fails once kMaxSizeLine bytes are held
// without a line end.
DWORD CHttpClient::ReadSizeLine(std::string& line) {
    line.clear();
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        if (line.size() >= kMaxSizeLine) return LimitExceeded();
        char c = 0;
        int len = 1;
        if (DWORD result = ReadSome(&c, len)) return result;
        if (len <= 0) break;
        line.push_back(c);
    }
    return 0;
}

// Reads chunks straight from the socket: a size line, the data to the sink, then the 2-byte CRLF,
// which is dropped. Ends on a size of 0 or on the first failure.
DWORD CHttpClient::ReadChunkedBody() {
    std::string line;
    for (;;) {
        if (DWORD result = ReadSizeLine(line)) return result;
        int size = 0;
        if (DWORD result = ChunkSize(line.data(), line.size(), size)) return result;
        if (size == 0) return 0;
        if (DWORD result = ReadBody(size, TRUE)) return result;
        ReadBody(2, FALSE);
    }
}

// Chunks that end within the bytes held leave a ReadChunkedBody() owed for each, run
// after the last one held (the nested calls of a recursive reading, as a loop).
DWORD CHttpClient::ReadChunkedBody(LPCSTR pFirstBody, int iReadedLen) {
    // held starts with the bytes read past the header block, and start marks the first byte of
    // held not yet parsed.
    std::string held(pFirstBody, static_cast<size_t>(std::max(iReadedLen, 0)));
    size_t start = 0;
    int owed = 0;
    DWORD result = 0;
    for (;;) {
        const char* data = held.data() + start;
        const int count = static_cast<int>(held.size() - start);
        const char* lineEnd = count > 0 ? vek_strstri(data, count, "\r\n") : nullptr;
        // When no full size line is held, more is read and the parsed bytes are dropped, so held
        // does not grow with the body; at the end of the stream the loop stops.
        if (!lineEnd) {
            if (static_cast<size_t>(count) > kMaxSizeLine) return LimitExceeded();
            char buf[kChunkReadSize] = {};
            int len = sizeof(buf);
            if ((result = ReadSome(buf, len)) != 0) return result;
            if (len <= 0) break;
            held.erase(0, start);
            held.append(buf, static_cast<size_t>(len));
            start = 0;
            continue;
        }
        const size_t lineLength = static_cast<size_t>(lineEnd - data);
        if (lineLength > kMaxSizeLine) return LimitExceeded();
        int size = 0;
        if ((result = ChunkSize(data, lineLength, size)) != 0) return result;
        const char* chunk = lineEnd + 2;
        const int avail = count - static_cast<int>(lineLength) - 2;
        // When the chunk is shorter than what is held after its size line, it is delivered from
        // held and parsing resumes just after it, at its CRLF; each such step adds one owed read.
        if (size < avail) {
            if ((result = Deliver(chunk, size)) != 0) return result;
            start = static_cast<size_t>(chunk + size - held.data());
            ++owed;
            continue;
        }
        // The chunk runs past held: what is held is delivered, then the rest and the CRLF are read
        // from the socket (size 1000 with 300 held reads 700 more). A chunk that ends exactly at
        // held's end needs only its CRLF read.
        if (size > avail) {
            if ((result = Deliver(chunk, avail)) != 0) return result;
            if ((result = ReadBody(size - avail, TRUE)) != 0) return result;
            if ((result = ReadBody(2, FALSE)) != 0) return result;
        } else if (size > 0) {
            if ((result = Deliver(chunk, avail)) != 0) return result;
            if ((result = ReadBody(2, FALSE)) != 0) return result;
        }
        result = ReadChunkedBody();
        break;
    }
    // Each owed read runs only while the previous one returned 0.
    for (; owed > 0; --owed) {
        if (result) return result;
        result = ReadChunkedBody();
    }
    return result;
}
