// A small HTTP/1.1 client for one request at a time, over a plain or TLS IVEKSocket
// chosen by the URL's scheme. CHttpTransfer::HttpRequest is the entry point: it sends
// the request in the caller's thread, reads the response on a joinable reader thread
// (the caller waits in the join, so the two never touch the client at once) and hands
// back the collected body, a short one zero-filled to its announced size and still a
// success. CHttpTransfer::HttpDownload instead passes the body on block by block as it
// arrives and fails unless all of it came. The status line is never examined. Limits
// (SetResponseLimits) bound the header block, a chunk-size line, the body and the whole
// read. No locks: one thread at a time per object. Lives in the static library VekHttp
// (BaseLib/Http/).
#pragma once

#include "SmartBuffer.h"
#include "VEKCstring.h"
#include "VEKType.h"
#include "VekSocket.h"
#include "VekUrl.h"

#include <chrono>
#include <string>

// The body sink: `dwSize` bytes of the body, with the announced total (-1: none, 0: chunked).
// A non-zero result stops the reader with that code.
typedef DWORD (*PFNDownloadRepnoseData)(LPVOID lpParamter, BYTE* pbBuffer, DWORD dwSize, LONG lTotalSize);

// First place in the first `istr1len` bytes of `str1` (stopping at a zero byte) where
// `str2` occurs, ASCII letters compared without case and the match ending within those
// bytes; NULL when absent or `str1` is NULL or empty; `str1` itself for an empty `str2`.
const char* vek_strstri(const char* str1, int istr1len, const char* str2);

// The response's header block as received, status line through the empty line.
class CHttpHeaders {
public:
    CHttpHeaders();
    // The value of the first line with the name that has one (names are found anywhere,
    // without case, so a name inside a longer one yields the rest of that line); the value
    // starts after ":" and blanks and runs to the line end, trailing blanks kept; empty
    // when absent.
    CStringA GetHeaderValue(LPCSTR pszHeadName);

    CStringA m_StrLineSplit;
    CStringA m_HeaderInfo;
};

// Owns one socket and remembers the address it is connected to.
class CTCPSocketSyncClient {
public:
    explicit CTCPSocketSyncClient(BOOL bSSL);
    virtual ~CTCPSocketSyncClient();
    CTCPSocketSyncClient(const CTCPSocketSyncClient&) = delete;
    CTCPSocketSyncClient& operator=(const CTCPSocketSyncClient&) = delete;

    // 0 at once when already connected to this very address; else (re)connects.
    DWORD ConnectServer(ULONG ulIPV4, USHORT usPort);
    // The socket's Recv; a failure closes the connection first.
    DWORD Recv(char* buf, int& len, int flags);

protected:
    // m_bConnnect = FALSE and the socket's Disconnect.
    void CloseConnection();

    IVEKSocket* m_pSocket;  // owned; replaced when the scheme changes
    CStringA m_strPin;      // empty
    BOOL m_bConnnect;
    ULONG m_ulIPV4;  // network byte order
    USHORT m_usPort;
    BOOL m_bEnableSSL;  // m_pSocket is a CVEKSocketSSL
    BOOL m_bEnableAutoConnect;
};

class CHttpClient : public CTCPSocketSyncClient {
public:
    static constexpr DWORD kDefaultMaxBodySize = 512UL << 20;
    static constexpr DWORD kDefaultTotalTimeOutMs = 10 * 60 * 1000;
    static constexpr size_t kMaxHeaderBlock = 64 * 1024;
    static constexpr size_t kMaxSizeLine = 4 * 1024;

    CHttpClient(BOOL bSSL, LPCSTR pszLineSplit, BOOL bKeepAlive);
    ~CHttpClient() override;

    // Makes `pszURL` the current URL (http or https, with a host) and fits the socket to
    // its scheme; an empty path becomes "/" and port 0 becomes 80.
    BOOL SetDefaultUrl(LPCSTR pszURL);
    // Connects and sends one request; 0, kHttpBadRequest (no, refused or non-http URL;
    // no method), or the resolver's or socket's code.
    DWORD Request(LPCSTR pszReqMethod, LPCSTR pszRequestType, LPCSTR pszUrl, LPCSTR lpszHttpHeadInfos,
                  LPCSTR pszRequestBody);
    // Appends the request message to `bufRequest`; 0 or kHttpBadRequest.
    DWORD BuildRequest(LPCSTR pszReqMethod, LPCSTR pszRequestType, LPCSTR lpszHttpHeadInfos, LPCSTR pszRequestBody,
                       CSmartBuffer& bufRequest);
    void SetResponseLimits(DWORD dwMaxBodySize, DWORD dwTotalTimeOutMs);

    // Reader thread: NULL for a NULL argument, else reads one response with the client
    // and ends with a pointer to a constant 0.
    static void* GetReponseThread(void* lpParamter);

protected:
    friend class CHttpTransfer;

    void GetReponseThreadProc();
    DWORD ReadBody(int iBodySize, BOOL bInvokeCallback);
    DWORD ReadChunkedBody();
    DWORD ReadChunkedBody(LPCSTR pFirstBody, int iReadedLen);

    CStringA m_StrALineSplit;
    CStringA m_StrAgent;  // empty: the fixed User-Agent
    CUrl m_urlCurrent;
    LONG m_lReponseDataTotalSize;
    PFNDownloadRepnoseData m_fnReponseData;
    LPVOID m_DownloadRepnoseDataParamter;
    BOOL m_OnlyReceiveHead;
    BOOL m_bKeepAlive;
    CHttpHeaders m_ReponseHeaders;

    DWORD m_dwMaxBodySize;
    DWORD m_dwTotalTimeOutMs;
    // The reader's verdict: 0, or kHttpResponseLimit when a limit stopped it.
    DWORD m_dwReaderFailure;
    // The peer has ended the response stream: further reads find 0 bytes without asking the socket.
    BOOL m_bStreamEnded;
    // The body reached the end its framing gives: every announced byte, the last chunk, or
    // the peer's clean end of a body without either (for HEAD, the header block).
    BOOL m_bBodyComplete;
    // The first failed read's code, kTimedOut for any time-out; 0 while none failed.
    DWORD m_dwReadFailure;

private:
    // One read of at most `len` bytes, refused once the total deadline has passed; 0 bytes
    // without a socket call once the stream has ended.
    DWORD ReadSome(char* buf, int& len);
    // Keeps the first failed read's code; returns `result`.
    DWORD NoteReadFailure(DWORD result);
    // Reads a body of `iBodySize` announced bytes, `iFirstLength` of them already held.
    void ReadSizedBody(const char* pFirstBody, int iFirstLength, int iBodySize);
    // Hands a block to the sink; a refusal stops the reader.
    DWORD Deliver(const char* pbBuffer, int iSize);
    // A body framed by the end of the connection.
    DWORD ReadToEnd();
    // A chunk-size line read byte by byte from the connection into `line`.
    DWORD ReadSizeLine(std::string& line);
    // The size of a chunk-size line, or kHttpResponseLimit above the body limit.
    DWORD ChunkSize(const char* pLine, size_t iLength, int& iSize);
    DWORD LimitExceeded();

    std::chrono::steady_clock::time_point m_tpDeadline;
};

class CHttpTransfer {
public:
    explicit CHttpTransfer(BOOL bKeepAlive);
    virtual ~CHttpTransfer();

    // Milliseconds, handed to the current socket (a TLS socket ignores them).
    void SetTimeOut(int iSendTimeOut, int iRecvTimeOut);
    // The largest body kept and the longest the whole response may take to read.
    void SetResponseLimits(DWORD dwMaxBodySize, DWORD dwTotalTimeOutMs);
    // One request and its response: 0 with the body in `ack` (a failed or short read
    // still gives 0 with what came), kHttpResponseLimit with `ack` empty, kSocketFailure
    // when the reader thread cannot start, or Request's code.
    DWORD HttpRequest(LPCTSTR lpszUrl, LPCTSTR lpszOperation, LPCTSTR lpszHttpHeadInfos, PBYTE pbSendData,
                      DWORD dwSendDataLen, CSmartBuffer& ack);
    // One GET whose body goes to `pfnSink` (with `lpParamter`) block by block as it arrives
    // and is never held whole: only the body's bytes (none past an announced size), at most
    // the body limit in all. 0 once the whole body came; kHttpResponseLimit over the limit;
    // the sink's own non-zero result; kTimedOut when a read or the whole response ran out of
    // time first; kHttpBodyIncomplete when the connection ended or failed first; else as
    // HttpRequest (kHttpBadRequest also without a sink).
    DWORD HttpDownload(LPCTSTR lpszUrl, PFNDownloadRepnoseData pfnSink, LPVOID lpParamter);

    static DWORD DownloadRepnoseData(LPVOID lpParamter, BYTE* pbBuffer, DWORD dwBufferSize, LONG lTotalSize);

protected:
    static constexpr DWORD kFirstBodyRoom = 64 * 1024;

    // Sends one request and reads its response into `pfnSink` (with this object); 0,
    // Request's code, or kSocketFailure when the reader thread cannot start.
    DWORD Exchange(LPCTSTR lpszUrl, LPCTSTR lpszOperation, LPCTSTR lpszHttpHeadInfos, PBYTE pbSendData,
                   DWORD dwSendDataLen, PFNDownloadRepnoseData pfnSink);
    // HttpDownload's sink: passes the body's bytes within the limits on to the caller's.
    static DWORD ForwardBody(LPVOID lpParamter, BYTE* pbBuffer, DWORD dwBufferSize, LONG lTotalSize);

    // A block of a body without announced size, kept after the m_lDownloadCurrentSize
    // bytes so far; the buffer holds spare room until TrimBody.
    DWORD AppendBody(const BYTE* pbBuffer, DWORD dwBufferSize);
    // Cuts the spare room off a body without announced size.
    void TrimBody();

    CHttpClient m_HttpClient;
    CSmartBuffer m_sbRecvData;
    CStringA m_StrAgent;
    BOOL m_bFirstReponseData;
    BOOL m_bIsChunkData;
    LONG m_lDownloadCurrentSize;  // bytes stored or passed on so far (of either kind of body)
    DWORD m_dwMaxBodySize;
    // HttpDownload's caller's sink and its argument, set while it runs.
    PFNDownloadRepnoseData m_pfnForwardTo;
    LPVOID m_pForwardParamter;
};
