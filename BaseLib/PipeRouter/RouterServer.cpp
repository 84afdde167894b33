// The router's listening side: the listening socket, the accept loop and the
// registration of each new connection.
#include "PipeIPC.h"
#include "RouterPeers.h"
#include "VekLockGuard.h"
#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace {

const int kBacklog = 128;
// A recipient that takes nothing for this long is cut off instead of holding up all routing.
const DWORD kSendTimeoutMs = 2000;
const useconds_t kAcceptBackoffUs = 100 * 1000;

// Accept errors that only time can cure.
bool OutOfResources(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// The uid of the accepted `s`'s peer. The lookup needs a descriptor of its own: while
// the process has none it is asked again after the back-off until the router stops, so
// a connection taken with the last free descriptor waits instead of being dropped.
bool PeerUidOfAccepted(SOCKET s, uid_t& uid, const std::atomic<BOOL>& stopping) {
    for (;;) {
        errno = 0;
        if (VekTcpTable::PeerUid(s, uid)) return true;
        if (!OutOfResources(errno) || stopping) return false;
        usleep(kAcceptBackoffUs);
    }
}

}  // namespace

DWORD CPipeIPC::CreateServer(PPROCESSMESSAGE pCallback, LPVOID lpParamter, DWORD dwTimeOut) {
    m_timeout = dwTimeOut;
    m_ServerPort = PipeWire::RouterPort(m_OwnerInfo.SessionID, m_OwnerInfo.ObjID);
    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return static_cast<DWORD>(errno);
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_ServerPort);
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, kBacklog) != 0) {
        const int err = errno;
        close(s);
        return static_cast<DWORD>(err);
    }
    {
        std::lock_guard<std::mutex> lock(m_routerLock);
        m_socket = s;
    }
    RouterThreadStarted();
    pthread_t thread;
    const int err = pthread_create(&thread, nullptr, ListenServer, this);
    if (err != 0) {
        RouterThreadFinished();
        std::lock_guard<std::mutex> lock(m_routerLock);
        close(m_socket);
        m_socket = -1;
        return static_cast<DWORD>(err);
    }
    pthread_detach(thread);
    SetProcessMessageCallBack(pCallback, lpParamter);
    bool registered;
    {
        std::lock_guard<std::mutex> lock(m_socketStateLock);
        registered = m_socketServer != -1;
    }
    if (!registered) ConnectServer(false, m_ServerPort, htonl(INADDR_LOOPBACK));
    return 0;
}

LPVOID CPipeIPC::ListenServer(LPVOID lpParamter) {
    if (!lpParamter) return nullptr;
    CPipeIPC* self = static_cast<CPipeIPC*>(lpParamter);
    // Each connection registers on its own thread, which then routes its messages: a
    // silent client holds up nobody.
    while (!self->m_StopServer) {
        SOCKET s = accept4(self->m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            const int err = errno;
            if (self->m_StopServer) break;
            pv_logEx("accept error errno=%d strerror=%s", err, strerror(err));
            if (OutOfResources(err)) usleep(kAcceptBackoffUs);
            continue;
        }
        pv_logEx("accept sucess sock=%d", s);
        // Counted by the peer's uid before it costs a thread: no account, nor all of them
        // together, can take the descriptors and threads everybody's requests need.
        uid_t uid;
        if (!PeerUidOfAccepted(s, uid, self->m_StopServer)) {
            pv_logEx("accept refused sock=%d: peer not found", s);
            close(s);
            continue;
        }
        const PipeRouter::Admission admission = self->m_connectionQuota.Admit(s, uid);
        if (admission != PipeRouter::Admission::kAdmitted) {
            pv_logEx("accept refused sock=%d,uid=%u: connection limit of %s", s, static_cast<unsigned>(uid),
                     admission == PipeRouter::Admission::kAccountAtLimit ? "the account" : "all accounts");
            close(s);
            continue;
        }
        {
            // StopServer shuts down what it finds listed; one that came after it is shut here.
            std::lock_guard<std::mutex> lock(self->m_routerLock);
            self->m_registering.push_back(s);
            if (self->m_StopServer) shutdown(s, SHUT_RDWR);
        }
        auto* param = new (std::nothrow) ClientRecvParamter{s, self};
        self->RouterThreadStarted();
        pthread_t thread;
        const int err = param ? pthread_create(&thread, nullptr, RegisterThread, param) : ENOMEM;
        if (err == 0) {
            pthread_detach(thread);
            continue;
        }
        self->RouterThreadFinished();
        {
            std::lock_guard<std::mutex> lock(self->m_routerLock);
            self->m_registering.erase(std::find(self->m_registering.begin(), self->m_registering.end(), s));
            self->CloseConnection(s);
        }
        delete param;
        pv_logEx("ListenServer::pthread_create RouteThread  error");
        self->PipeStateNotify(1, err);
        usleep(kAcceptBackoffUs);
    }
    {
        std::lock_guard<std::mutex> lock(self->m_routerLock);
        close(self->m_socket);
        self->m_socket = -1;
    }
    self->RouterThreadFinished();
    return nullptr;
}

LPVOID CPipeIPC::RegisterThread(LPVOID lpParamter) {
    std::unique_ptr<ClientRecvParamter> param(static_cast<ClientRecvParamter*>(lpParamter));
    CPipeIPC* self = param->pThis;
    const SOCKET s = param->RemoteSocket;
    // Until it is listed (or closed) the connection stays where StopServer finds it.
    auto unlist = [self, s] {
        std::lock_guard<std::mutex> lock(self->m_routerLock);
        self->m_registering.erase(std::find(self->m_registering.begin(), self->m_registering.end(), s));
    };
    auto drop = [self, s, &unlist] {
        unlist();
        self->CloseConnection(s);
        self->RouterThreadFinished();
        return nullptr;
    };

    pv_logEx("recv client reginfo start ");
    PipeWire::SetSocketTimeout(s, SO_RCVTIMEO, self->m_timeout);
    BYTE wire[PipeWire::kRegClientSize];
    ssize_t n;
    do {
        n = recv(s, wire, sizeof wire, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 1) {
        pv_logEx("recv client reginfo failed ");
        return drop();
    }
    pv_logEx("recv client reginfo end ");
    if (n < static_cast<ssize_t>(sizeof wire)) {
        pv_logEx("client reginfo error");
        return drop();
    }
    RegClient reg = PipeWire::DecodeRegClient(wire);
    const bool isService = PipeWire::IsRequestObjID(reg.ObjID);
    BYTE ack = 0;
    uid_t peerUid;
    if (isService &&
        !(self->m_connectionQuota.PeerUid(s, peerUid) && PipeRouter::PeerMayRegisterService(peerUid, reg.SessionID))) {
        pv_logEx("client reginfo refused session=%d,obj=%d", reg.SessionID, reg.ObjID);
        ack = 1;
        PipeWire::SendAll(s, &ack, 1);
        return drop();
    }
    pv_logEx("repose reginfo ok start");
    PipeWire::SetSocketTimeout(s, SO_RCVTIMEO, 0);
    PipeWire::SetSocketTimeout(s, SO_SNDTIMEO, kSendTimeoutMs);
    ClientInfo info{reg, s, static_cast<INT>(self->m_timeout)};
    bool acknowledged;
    {
        // Acknowledged and listed under the routing lock: a message routed to the connection
        // cannot come before its acknowledgement, and one sent after it cannot miss it.
        CVekLockGuard lock(self->m_ClientInfoLock);
        acknowledged = PipeWire::SendAll(s, &ack, 1);
        if (acknowledged) self->AddClient(info);
    }
    if (!acknowledged) {
        pv_logEx("repose client reginfo error ");
        return drop();
    }
    pv_logEx("repose reginfo ok end");
    unlist();
    // The connection's thread goes on as its routing thread, which frees the parameter
    // and ends the thread's count.
    auto* route = new (std::nothrow) RouteParamter{self, info};
    if (!route) {
        self->DeleteClient(info);
        self->RouterThreadFinished();
        return nullptr;
    }
    return isService ? ServerRouteThread(route) : RouteThread(route);
}
