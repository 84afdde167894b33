// The socket holder under the HTTP client.
#include "HttpTransfer.h"

namespace {

// Creates and initialises a TLS or a plain socket; the holder owns it and deletes it in its
// destructor.
IVEKSocket* NewSocket(BOOL bSSL) {
    IVEKSocket* socket = bSSL ? static_cast<IVEKSocket*>(new CVEKSocketSSL()) : new CVEKSocketPlant();
    socket->Init();
    return socket;
}

}  // namespace

CTCPSocketSyncClient::CTCPSocketSyncClient(BOOL bSSL)
    : m_pSocket(NewSocket(bSSL)),
      m_bConnnect(FALSE),
      m_ulIPV4(0),
      m_usPort(0),
      m_bEnableSSL(bSSL),
      m_bEnableAutoConnect(FALSE) {}

CTCPSocketSyncClient::~CTCPSocketSyncClient() {
    CloseConnection();
    delete m_pSocket;
}

// Clears the connected flag, so the next ConnectServer dials again instead of reusing the
// connection.
void CTCPSocketSyncClient::CloseConnection() {
    m_bConnnect = FALSE;
    m_pSocket->Disconnect();
}

// An open connection is reused only for the same address and port; otherwise it is closed before
// dialing. The address and port are recorded only after a successful connect.
DWORD CTCPSocketSyncClient::ConnectServer(ULONG ulIPV4, USHORT usPort) {
    if (m_bConnnect) {
        if (m_ulIPV4 == ulIPV4 && m_usPort == usPort) return 0;
        CloseConnection();
    }
    if (DWORD result = m_pSocket->ConnectServer(ulIPV4, usPort)) return result;
    m_ulIPV4 = ulIPV4;
    m_usPort = usPort;
    m_bConnnect = TRUE;
    return 0;
}

// Any receive error drops the connection, so the next request opens a new one.
DWORD CTCPSocketSyncClient::Recv(char* buf, int& len, int flags) {
    const DWORD result = m_pSocket->Recv(buf, len, flags);
    if (result) CloseConnection();
    return result;
}
