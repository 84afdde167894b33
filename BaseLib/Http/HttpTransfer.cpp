// The HTTP client's entry point and its body sink.
#include "HttpTransfer.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <vector>

CHttpTransfer::CHttpTransfer(BOOL bKeepAlive)
    : m_HttpClient(FALSE, "\r\n", bKeepAlive),
      m_bFirstReponseData(TRUE),
      m_bIsChunkData(TRUE),
      m_lDownloadCurrentSize(0),
      m_dwMaxBodySize(CHttpClient::kDefaultMaxBodySize) {}

CHttpTransfer::~CHttpTransfer() { m_HttpClient.CloseConnection(); }

void CHttpTransfer::SetTimeOut(int iSendTimeOut, int iRecvTimeOut) {
    m_HttpClient.m_pSocket->SetTimeOut(iSendTimeOut, iRecvTimeOut);
}

void CHttpTransfer::SetResponseLimits(DWORD dwMaxBodySize, DWORD dwTotalTimeOutMs) {
    m_dwMaxBodySize = dwMaxBodySize;
    m_HttpClient.SetResponseLimits(dwMaxBodySize, dwTotalTimeOutMs);
}

DWORD CHttpTransfer::HttpRequest(LPCTSTR lpszUrl, LPCTSTR lpszOperation, LPCTSTR lpszHttpHeadInfos, PBYTE pbSendData,
                                 DWORD dwSendDataLen, CSmartBuffer& ack) {
    m_bFirstReponseData = TRUE;
    m_bIsChunkData = TRUE;
    m_lDownloadCurrentSize = 0;
    m_sbRecvData.Free();
    // The body goes out as text: up to its first zero byte.
    std::vector<char> body(1, '\0');
    if (pbSendData && dwSendDataLen) body.insert(body.begin(), pbSendData, pbSendData + dwSendDataLen);
    m_HttpClient.m_fnReponseData = DownloadRepnoseData;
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

void CHttpTransfer::TrimBody() {
    if (!m_bIsChunkData) return;
    if (m_lDownloadCurrentSize == 0)
        m_sbRecvData.Free();
    else
        m_sbRecvData.ReAlloc(static_cast<DWORD>(m_lDownloadCurrentSize));
}
