// The HTTP client's request side: the current URL, the socket that fits its scheme,
// and the request message.
#include "HttpTransfer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

const char kDefaultAgent[] = "Tavo University Http Client/Windows PC";

// The default body sink accepts every block by returning 0, so a client with no sink set reads the
// body and drops it.
DWORD IgnoreBody(LPVOID, BYTE*, DWORD, LONG) { return 0; }

bool IsEmpty(LPCSTR text) { return !text || !*text; }

// Appends the text without its terminator. Null or empty text appends nothing, so BuildRequest can
// pass optional parts such as a missing body or extra info without checking them.
void AppendText(CSmartBuffer& buffer, LPCSTR text) {
    if (!IsEmpty(text)) buffer.AppendBuffer(text, static_cast<DWORD>(strlen(text)));
}

}  // namespace

// The total size starts at -1, meaning unknown. The scheme starts as HTTP so that
// SetDefaultUrl(nullptr) has a valid scheme to check before any URL has been cracked.
CHttpClient::CHttpClient(BOOL bSSL, LPCSTR pszLineSplit, BOOL bKeepAlive)
    : CTCPSocketSyncClient(bSSL),
      m_StrALineSplit(pszLineSplit),
      m_lReponseDataTotalSize(-1),
      m_fnReponseData(IgnoreBody),
      m_DownloadRepnoseDataParamter(nullptr),
      m_OnlyReceiveHead(FALSE),
      m_bKeepAlive(bKeepAlive),
      m_dwMaxBodySize(kDefaultMaxBodySize),
      m_dwTotalTimeOutMs(kDefaultTotalTimeOutMs),
      m_dwReaderFailure(0),
      m_bStreamEnded(FALSE),
      m_bBodyComplete(FALSE),
      m_dwReadFailure(0) {
    m_urlCurrent.SetScheme(kUrlSchemeHttp);
}

CHttpClient::~CHttpClient() { CloseConnection(); }

// Takes effect at the next response: the reader computes its deadline from the time-out when it
// starts, and checks sizes against the limit as it reads.
void CHttpClient::SetResponseLimits(DWORD dwMaxBodySize, DWORD dwTotalTimeOutMs) {
    m_dwMaxBodySize = dwMaxBodySize;
    m_dwTotalTimeOutMs = dwTotalTimeOutMs;
}

// A null URL re-checks the URL already held instead of replacing it. Only http and https pass.
// When the scheme's need for TLS differs from the current socket's, the socket is replaced so that
// the connection matches the scheme.
BOOL CHttpClient::SetDefaultUrl(LPCSTR pszURL) {
    if (pszURL) {
        m_urlCurrent.Clear();
        if (!m_urlCurrent.CrackUrl(pszURL)) return FALSE;
    }
    const VekUrlScheme scheme = m_urlCurrent.GetScheme();
    if (scheme != kUrlSchemeHttp && scheme != kUrlSchemeHttps) return FALSE;
    const BOOL wantSSL = scheme == kUrlSchemeHttps;
    if (wantSSL != m_bEnableSSL) {
        // A new socket starts with its own defaults: time-outs set on the old one are lost.
        CloseConnection();
        delete m_pSocket;
        m_pSocket = nullptr;
        m_pSocket = wantSSL ? static_cast<IVEKSocket*>(new CVEKSocketSSL()) : new CVEKSocketPlant();
        m_pSocket->Init();
        m_bEnableSSL = wantSSL;
    }
    // An empty path becomes "/" so the request line has a target, a URL with no host fails, and a
    // port of 0 becomes 80.
    if (!*m_urlCurrent.GetUrlPath()) m_urlCurrent.SetUrlPath("/");
    if (!*m_urlCurrent.GetHostName()) return FALSE;
    if (m_urlCurrent.GetPortNumber() == 0) m_urlCurrent.SetPortNumber(80);
    return TRUE;
}

// Writes, in order, the request line, Content-Length and Content-Type when given, the caller's
// headers, Accept, Host, User-Agent, Connection, a blank line and the body. A HEAD method is
// recorded so that the reader will not wait for a body.
DWORD CHttpClient::BuildRequest(LPCSTR pszReqMethod, LPCSTR pszRequestType, LPCSTR lpszHttpHeadInfos,
                                LPCSTR pszRequestBody, CSmartBuffer& bufRequest) {
    if (IsEmpty(pszReqMethod)) return VekError::kHttpBadRequest;
    m_OnlyReceiveHead = strcmp(pszReqMethod, "HEAD") == 0;
    AppendText(bufRequest, pszReqMethod);
    AppendText(bufRequest, " ");
    AppendText(bufRequest, m_urlCurrent.GetUrlPath());
    AppendText(bufRequest, m_urlCurrent.GetExtraInfo());
    AppendText(bufRequest, " HTTP/1.1\r\n");
    char line[64];
    if (!IsEmpty(pszRequestBody)) {
        // The length counts up to the body's first zero byte, which is the same text that
        // AppendText sends.
        snprintf(line, sizeof(line), "Content-Length: %d\r\n", static_cast<int>(strlen(pszRequestBody)));
        AppendText(bufRequest, line);
    }
    if (!IsEmpty(pszRequestType)) {
        AppendText(bufRequest, "Content-Type: ");
        AppendText(bufRequest, pszRequestType);
        AppendText(bufRequest, "\r\n");
    }
    // The search is case-blind, so Host and Connection are added only when the caller's headers do
    // not already carry them, and neither appears twice.
    bool callerHost = false, callerConnection = false;
    if (!IsEmpty(lpszHttpHeadInfos)) {
        const size_t length = strlen(lpszHttpHeadInfos);
        AppendText(bufRequest, lpszHttpHeadInfos);
        const bool endsLine =
            lpszHttpHeadInfos[length - 1] == '\n' || (length >= 2 && lpszHttpHeadInfos[length - 2] == '\r');
        if (!endsLine) AppendText(bufRequest, "\r\n");
        callerHost = strcasestr(lpszHttpHeadInfos, "Host: ") != nullptr;
        callerConnection = strcasestr(lpszHttpHeadInfos, "Connection:") != nullptr;
    }
    AppendText(bufRequest, "Accept: */*\r\n");
    if (!callerHost) {
        // Host carries the port as well: host "a.b" with port 8080 gives "Host: a.b:8080".
        snprintf(line, sizeof(line), ":%u\r\n", static_cast<unsigned>(m_urlCurrent.GetPortNumber()));
        AppendText(bufRequest, "Host: ");
        AppendText(bufRequest, m_urlCurrent.GetHostName());
        AppendText(bufRequest, line);
    }
    AppendText(bufRequest, "User-Agent: ");
    AppendText(bufRequest, m_StrAgent.IsEmpty() ? kDefaultAgent : m_StrAgent.GetString());
    AppendText(bufRequest, "\r\n");
    // Without it a server holds the connection we will not reuse until its own time-out.
    if (!m_bKeepAlive && !callerConnection) AppendText(bufRequest, "Connection: close\r\n");
    AppendText(bufRequest, "\r\n");
    AppendText(bufRequest, pszRequestBody);
    return 0;
}

// Sends one request and returns once it is written; the reader reads the response separately.
// Without keep-alive any earlier connection is closed first. With keep-alive, ConnectServer reuses
// a connection to the same address and port. Headers are cleared so that a failure before reading
// leaves no stale headers.
DWORD CHttpClient::Request(LPCSTR pszReqMethod, LPCSTR pszRequestType, LPCSTR pszUrl, LPCSTR lpszHttpHeadInfos,
                           LPCSTR pszRequestBody) {
    if (IsEmpty(pszUrl)) return VekError::kHttpBadRequest;
    if (!m_bKeepAlive) CloseConnection();
    m_ReponseHeaders.m_HeaderInfo.Empty();
    // A URL the splitter refuses (or another scheme) must not go out as plain HTTP.
    if (strncasecmp(pszUrl, "http", 4) != 0 || !SetDefaultUrl(pszUrl)) return VekError::kHttpBadRequest;
    CSmartBuffer request;
    if (DWORD result = BuildRequest(pszReqMethod, pszRequestType, lpszHttpHeadInfos, pszRequestBody, request))
        return result;
    DWORD address = 0;
    if (DWORD result = CCommonSocket::DnsToIP(m_urlCurrent.GetHostName(), address)) return result;
    // The host name is given to the TLS socket before ConnectServer, so it is in place when the
    // connection opens.
    if (m_bEnableSSL) static_cast<CVEKSocketSSL*>(m_pSocket)->SetServerName(m_urlCurrent.GetHostName());
    if (DWORD result = ConnectServer(address, m_urlCurrent.GetPortNumber())) return result;
    const DWORD total = request.GetSize();
    // The loop advances by whatever length holds after each Send, until all bytes are out. A
    // failed send drops the connection so that the next request dials again.
    for (DWORD offset = 0; offset < total;) {
        int length = static_cast<int>(total - offset);
        if (DWORD result = m_pSocket->Send(reinterpret_cast<char*>(request.GetBytes()) + offset, length, 0)) {
            CloseConnection();
            return result;
        }
        offset += static_cast<DWORD>(length);
    }
    return 0;
}
