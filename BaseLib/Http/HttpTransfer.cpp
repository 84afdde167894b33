// The HTTP client's entry point and its body sink.
#include "HttpTransfer.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The client starts without TLS, and SetDefaultUrl swaps in a TLS socket when a URL needs it.
// m_bIsChunkData starts TRUE so that, until a size is announced, the body goes to the growing
// buffer.
CHttpTransfer::CHttpTransfer(BOOL bKeepAlive)
    : m_HttpClient(FALSE, "\r\n", bKeepAlive),
      m_bFirstReponseData(TRUE),
      m_bIsChunkData(TRUE),
      m_lDownloadCurrentSize(0),
      m_dwMaxBodySize(CHttpClient::kDefaultMaxBodySize),
      m_pfnForwardTo(nullptr),
      m_pForwardParamter(nullptr) {}

CHttpTransfer::~CHttpTransfer() { m_HttpClient.CloseConnection(); }

void CHttpTransfer::SetTimeOut(int iSendTimeOut, int iRecvTimeOut) {
    m_HttpClient.m_pSocket->SetTimeOut(iSendTimeOut, iRecvTimeOut);
}

// The limit is kept both here, for the sinks, and in the client, for the reader's checks.
void CHttpTransfer::SetResponseLimits(DWORD dwMaxBodySize, DWORD dwTotalTimeOutMs) {
    m_dwMaxBodySize = dwMaxBodySize;
    m_HttpClient.SetResponseLimits(dwMaxBodySize, dwTotalTimeOutMs);
}

// Resets the body state, sends through Request, then runs the reader on its own thread and joins
// it, so the sink runs on that thread while this one waits. Only send-side failures are returned;
// what the reader met is left in the client's fields.
DWORD CHttpTransfer::Exchange(LPCTSTR lpszUrl, LPCTSTR lpszOperation, LPCTSTR lpszHttpHeadInfos, PBYTE pbSendData,
                              DWORD dwSendDataLen, PFNDownloadRepnoseData pfnSink) {
    m_bFirstReponseData = TRUE;
    m_bIsChunkData = TRUE;
    m_lDownloadCurrentSize = 0;
    m_sbRecvData.Free();
    // The body goes out as text: up to its first zero byte.
    std::vector<char> body(1, '\0');
    if (pbSendData && dwSendDataLen) body.insert(body.begin(), pbSendData, pbSendData + dwSendDataLen);
    m_HttpClient.m_fnReponseData = pfnSink;
    m_HttpClient.m_DownloadRepnoseDataParamter = this;
    m_HttpClient.m_StrAgent = m_StrAgent;
    const CStringA url(lpszUrl);
    const CStringA method(lpszOperation);
    const CStringA headers(lpszHttpHeadInfos);
    if (DWORD result = m_HttpClient.Request(method, nullptr, url, headers, body.data())) return result;
    pthread_t reader;
    if (pthread_create(&reader, nullptr, CHttpClient::GetReponseThread, &m_HttpClient) != 0)
        return VekError::kSocketFailure;
    pthread_join(reader, nullptr);
    return 0;
}

// Collects the whole body into ack. On a reader failure both buffers are freed and that failure is
// returned, so ack does not hold a partial body in that case.
DWORD CHttpTransfer::HttpRequest(LPCTSTR lpszUrl, LPCTSTR lpszOperation, LPCTSTR lpszHttpHeadInfos, PBYTE pbSendData,
                                 DWORD dwSendDataLen, CSmartBuffer& ack) {
    if (DWORD result =
            Exchange(lpszUrl, lpszOperation, lpszHttpHeadInfos, pbSendData, dwSendDataLen, DownloadRepnoseData))
        return result;
    TrimBody();
    if (m_HttpClient.m_dwReaderFailure) {
        m_sbRecvData.Free();
        ack.Free();
        return m_HttpClient.m_dwReaderFailure;
    }
    // The body changes hands without a copy; the transfer keeps nothing of it.
    ack.Swap(m_sbRecvData);
    m_sbRecvData.Free();
    return 0;
}

// Streams a GET body to pfnSink through ForwardBody. The result distinguishes a sink or limit
// failure, a complete body (0), a time-out, and any other short body (kHttpBodyIncomplete).
DWORD CHttpTransfer::HttpDownload(LPCTSTR lpszUrl, PFNDownloadRepnoseData pfnSink, LPVOID lpParamter) {
    if (!pfnSink) return VekError::kHttpBadRequest;
    m_pfnForwardTo = pfnSink;
    m_pForwardParamter = lpParamter;
    const DWORD result = Exchange(lpszUrl, L"GET", nullptr, nullptr, 0, ForwardBody);
    m_pfnForwardTo = nullptr;
    m_pForwardParamter = nullptr;
    if (result) return result;
    if (m_HttpClient.m_dwReaderFailure) return m_HttpClient.m_dwReaderFailure;
    if (m_HttpClient.m_bBodyComplete) return 0;
    return m_HttpClient.m_dwReadFailure == VekError::kTimedOut ? VekError::kTimedOut : VekError::kHttpBodyIncomplete;
}

// With a known size, bytes past it are dropped: a total of 1000 with 900 passed and a 300-byte
// block forwards 100. With an unknown size, the running count is held to m_dwMaxBodySize. The
// count grows only after the forward sink accepts a block.
DWORD CHttpTransfer::ForwardBody(LPVOID lpParamter, BYTE* pbBuffer, DWORD dwBufferSize, LONG lTotalSize) {
    CHttpTransfer* transfer = static_cast<CHttpTransfer*>(lpParamter);
    if (!transfer || !pbBuffer || dwBufferSize == 0) return 0;
    const LONG passed = transfer->m_lDownloadCurrentSize;
    DWORD keep = dwBufferSize;
    if (lTotalSize > 0) {
        // Bytes past the announced size are not the body's; the reader refused a size over
        // the limit before any came.
        keep = passed < lTotalSize ? std::min<DWORD>(dwBufferSize, static_cast<DWORD>(lTotalSize - passed)) : 0;
    } else if (dwBufferSize > transfer->m_dwMaxBodySize - static_cast<DWORD>(passed)) {
        return VekError::kHttpResponseLimit;
    }
    if (keep == 0) return 0;
    if (DWORD result = transfer->m_pfnForwardTo(transfer->m_pForwardParamter, pbBuffer, keep, lTotalSize))
        return result;
    transfer->m_lDownloadCurrentSize = passed + static_cast<LONG>(keep);
    return 0;
}

// The first block decides the storage. An announced size gets one block of exactly that size up
// front; otherwise bytes go to AppendBody's growing buffer. With a fixed block the count still
// advances past its end, so extra bytes are dropped rather than stored.
DWORD CHttpTransfer::DownloadRepnoseData(LPVOID lpParamter, BYTE* pbBuffer, DWORD dwBufferSize, LONG lTotalSize) {
    CHttpTransfer* transfer = static_cast<CHttpTransfer*>(lpParamter);
    if (!transfer || !pbBuffer || dwBufferSize == 0) return 0;
    if (transfer->m_bFirstReponseData) {
        transfer->m_bFirstReponseData = FALSE;
        if (lTotalSize > 0) {
            if (static_cast<DWORD>(lTotalSize) > transfer->m_dwMaxBodySize ||
                !transfer->m_sbRecvData.Alloc(static_cast<DWORD>(lTotalSize)))
                return VekError::kHttpResponseLimit;
            transfer->m_bIsChunkData = FALSE;
            transfer->m_lDownloadCurrentSize = 0;
        }
    }
    CSmartBuffer& data = transfer->m_sbRecvData;
    if (transfer->m_bIsChunkData) return transfer->AppendBody(pbBuffer, dwBufferSize);
    // Only what fits in the block allocated for the announced size is kept.
    const DWORD size = data.GetSize();
    const DWORD offset = static_cast<DWORD>(transfer->m_lDownloadCurrentSize);
    if (offset < size) memcpy(data.GetBytes() + offset, pbBuffer, std::min(dwBufferSize, size - offset));
    transfer->m_lDownloadCurrentSize += static_cast<LONG>(dwBufferSize);
    return 0;
}

// Fails with kHttpResponseLimit when the body would pass m_dwMaxBodySize. Growth: from empty, the
// first block gets kFirstBodyRoom, or more if needed, and later growth doubles, capped at the
// limit but never below what is needed.
DWORD CHttpTransfer::AppendBody(const BYTE* pbBuffer, DWORD dwBufferSize) {
    const DWORD used = static_cast<DWORD>(m_lDownloadCurrentSize);
    if (dwBufferSize > m_dwMaxBodySize - used) return VekError::kHttpResponseLimit;
    const DWORD needed = used + dwBufferSize;
    if (needed > m_sbRecvData.GetSize()) {
        // Room grows by doubling, so a body of many blocks is not copied over and over.
        const DWORD doubled = std::max<DWORD>(m_sbRecvData.GetSize() * 2, kFirstBodyRoom);
        if (!m_sbRecvData.ReAlloc(std::max(needed, std::min(doubled, m_dwMaxBodySize))))
            return VekError::kHttpResponseLimit;
    }
    memcpy(m_sbRecvData.GetBytes() + used, pbBuffer, dwBufferSize);
    m_lDownloadCurrentSize = static_cast<LONG>(needed);
    return 0;
}

// Only the growing buffer is trimmed, to the bytes used, or freed when none came; a block
// allocated for an announced size is left as it is.
void CHttpTransfer::TrimBody() {
    if (!m_bIsChunkData) return;
    if (m_lDownloadCurrentSize == 0)
        m_sbRecvData.Free();
    else
        m_sbRecvData.ReAlloc(static_cast<DWORD>(m_lDownloadCurrentSize));
}
