// Plain TCP client socket: blocking IPv4 connection bounded by send and receive timeouts.
#include "VekSocket.h"

#include "VekProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kDefaultTimeOutSeconds = 20;
constexpr int kWritableWaitMs = 6000;

void IgnoreSignal(int) {}

// SIGPIPE (and SIGTTIN) must not end the process when a peer has gone; the call that
// hit it reports the error instead.
void InstallNoOpHandler() {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGPIPE);
    sigaddset(&action.sa_mask, SIGTTIN);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGTTIN, &action, nullptr);
}

timeval FromMilliseconds(int ms) {
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// The error number of the call that just failed, as an 8-byte result.
DWORD LastSocketError() { return static_cast<DWORD>(static_cast<LONG>(WSAGetLastError())); }

}  // namespace

CVEKSocketPlant::CVEKSocketPlant() : m_hSocket(-1) {
    m_iSendTimeOut = {kDefaultTimeOutSeconds, 0};
    m_iRecvTimeOut = {kDefaultTimeOutSeconds, 0};
    InstallNoOpHandler();
}

CVEKSocketPlant::~CVEKSocketPlant() {
    if (m_hSocket >= 0) close(m_hSocket);
}

void CVEKSocketPlant::SetTimeOut(int iSendTimeOut, int iRecvTimeOut) {
    m_iSendTimeOut = FromMilliseconds(iSendTimeOut);
    m_iRecvTimeOut = FromMilliseconds(iRecvTimeOut);
}

DWORD CVEKSocketPlant::ConnectServer(ULONG ulIPV4, USHORT usPort) {
    if (ulIPV4 == 0 || usPort == 0) return VekError::kSocketBadAddress;
    if (m_hSocket >= 0) Disconnect();

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(usPort);
    server.sin_addr.s_addr = static_cast<in_addr_t>(ulIPV4);

    // Each failure keeps its error number before Disconnect's close can change it.
    auto fail = [this] {
        const DWORD error = LastSocketError();
        Disconnect();
        return error;
    };
    m_hSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_hSocket < 0) return fail();
    const int reuse = 1;
    if (setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &m_iSendTimeOut, sizeof m_iSendTimeOut) != 0 ||
        setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &m_iRecvTimeOut, sizeof m_iRecvTimeOut) != 0)
        return fail();
    // Blocking connect: the send timeout bounds it.
    if (connect(m_hSocket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return fail();

    int nonBlocking = 1;
    if (ioctl(m_hSocket, FIONBIO, &nonBlocking) != 0) return fail();
    // poll, not select: a descriptor above FD_SETSIZE must not overflow a set.
    pollfd writable{m_hSocket, POLLOUT, 0};
    const int ready = poll(&writable, 1, kWritableWaitMs);
    if (ready <= 0) {
        const DWORD error = ready == 0 ? VekError::kSocketFailure : LastSocketError();
        close(m_hSocket);
        m_hSocket = -1;
        return error;
    }
    nonBlocking = 0;
    if (ioctl(m_hSocket, FIONBIO, &nonBlocking) != 0) return fail();
    return 0;
}

DWORD CVEKSocketPlant::ConnectServer(LPCSTR pszHostName, USHORT usPort) {
    DWORD address = 0;
    const DWORD resolved = CCommonSocket::DnsToIP(pszHostName, address);
    if (resolved != 0) return resolved;
    return ConnectServer(static_cast<ULONG>(address), usPort);
}

DWORD CVEKSocketPlant::Disconnect() {
    if (m_hSocket >= 0) {
        close(m_hSocket);
        m_hSocket = -1;
    }
    return 0;
}

DWORD CVEKSocketPlant::Send(char* buf, int& len, int flags) {
    if (m_hSocket < 0) return VekError::kSocketNotConnected;
    ssize_t sent;
    do {
        sent = send(m_hSocket, buf, static_cast<size_t>(len), flags);
    } while (sent < 0 && errno == EINTR);
    len = static_cast<int>(sent);
    return sent > 0 ? 0 : LastSocketError();
}

DWORD CVEKSocketPlant::Recv(char* buf, int& len, int flags) {
    if (m_hSocket < 0) return VekError::kSocketNotConnected;
    ssize_t received;
    do {
        // A peer's close sets no error number: one left from an earlier call must not show.
        errno = 0;
        received = recv(m_hSocket, buf, static_cast<size_t>(len), flags);
    } while (received < 0 && errno == EINTR);
    len = static_cast<int>(received);
    return received > 0 ? 0 : LastSocketError();
}
