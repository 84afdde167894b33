// Pipe-IPC endpoint: registration, one-shot requests and the service side.
#include "PipeIPC.h"
#include "VEKInterface.h"
#include "VekErrorCodes.h"
#include "VekLockGuard.h"
#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

namespace {

// Reads exactly `size` bytes; returns `size`, or the recv result that ended the read.
ssize_t RecvAll(SOCKET s, BYTE* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = recv(s, out + got, size - got, 0);
        // A read cut short by a signal is retried; 0 (the peer closed) and other errors end the
        // read, and the bytes already taken are dropped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return n;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// Reads the fixed header, rejects lengths above kMaxMessageLen before allocating, then appends the
// header and the payload to smBuffer so the caller gets the whole frame. Returns the frame's byte
// count on success, or the failing recv result or -1. After a payload failure the header is
// already in smBuffer.
int RecvDataFunc(SOCKET s, CSmartBuffer& smBuffer) {
    BYTE wire[PipeWire::kHeaderSize];
    ssize_t ret = RecvAll(s, wire, sizeof wire);
    if (ret < 1) {
        pv_logEx("RecvDataFunc::recv header error ret =%d result=%s", static_cast<int>(ret), strerror(errno));
        return static_cast<int>(ret);
    }
    const RouteMessageHeader header = PipeWire::DecodeHeader(wire);
    // Checked before the allocation, so a length field in a peer's header cannot force a huge
    // buffer.
    if (header.MessageLen > PipeWire::kMaxMessageLen) {
        pv_logEx("RecvDataFunc::MessageLen too large =%llu", header.MessageLen);
        return -1;
    }
    smBuffer.AppendBuffer(wire, sizeof wire);
    // A header with no payload still counts as a complete message.
    if (header.MessageLen == 0) {
        pv_logEx("RecvDataFunc::msgHeader.MessageLen <= 0");
        return static_cast<int>(sizeof wire);
    }
    std::unique_ptr<BYTE[]> payload(new (std::nothrow) BYTE[header.MessageLen]);
    if (!payload) {
        pv_logEx("RecvDataFunc::malloc error");
        return -1;
    }
    ret = RecvAll(s, payload.get(), header.MessageLen);
    if (ret < 1) {
        pv_logEx("RecvDataFunc::recv data error ret =%d", static_cast<int>(ret));
        return static_cast<int>(ret);
    }
    smBuffer.AppendBuffer(payload.get(), header.MessageLen);
    return static_cast<int>(sizeof wire + header.MessageLen);
}

CPipeIPC::CPipeIPC()
    : m_socket(-1),
      m_StopServer(FALSE),
      m_pProcessMessageCallback(nullptr),
      m_pProcessStateCallback(nullptr),
      m_pProcessMessageCallbackParamter(nullptr),
      m_socketServer(-1),
      m_OwnerInfo{0, 0, 0},
      m_bClientInit(FALSE),
      m_bStopRecv(FALSE),
      m_bConnectState(FALSE),
      m_ServerIP(0),
      m_ServerPort(0),
      m_timeout(10000),
      m_stateContext(nullptr),
      m_trustedListenerOnly(false),
      m_recvThread(),
      m_recvThreadRunning(false),
      m_requestsInFlight(0),
      m_routerThreads(0) {
    // Seeds the C random generator each time an object is made; InitServer then creates the two
    // pthread mutexes.
    srand(static_cast<unsigned>(time(nullptr)));
    InitServer();
}

// The shutdowns come first so that blocked threads wake and leave their loops. The destructor then
// joins the receive thread and waits for the detached request and router threads, because they
// still use this object's locks until they finish.
CPipeIPC::~CPipeIPC() {
    StopServer();
    DisConnect();
    StopReceiveThread();
    {
        std::unique_lock<std::mutex> lock(m_requestsLock);
        m_requestsDone.wait(lock, [this] { return m_requestsInFlight == 0; });
    }
    {
        std::unique_lock<std::mutex> lock(m_routerLock);
        m_routerIdle.wait(lock, [this] { return m_routerThreads == 0; });
    }
    pthread_mutex_destroy(&m_socketServerLock);
    pthread_mutex_destroy(&m_ClientInfoLock);
}

int CPipeIPC::InitServer() {
    // Ignoring SIGPIPE makes a send to a closed peer fail with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    pthread_mutex_init(&m_socketServerLock, nullptr);
    pthread_mutex_init(&m_ClientInfoLock, nullptr);
    return 0;
}

void CPipeIPC::StopServer() {
    // Set before the shutdowns, so each woken thread sees the flag and leaves its loop.
    m_StopServer = TRUE;
    // The router's threads own their descriptors and close them as they end; shutting
    // the descriptors down wakes the accept, registration and routing threads.
    {
        std::lock_guard<std::mutex> lock(m_routerLock);
        if (m_socket != -1) shutdown(m_socket, SHUT_RDWR);
        for (SOCKET s : m_registering) shutdown(s, SHUT_RDWR);
    }
    CVekLockGuard clients(m_ClientInfoLock);
    // Shutting down listed clients makes their routing threads' reads fail, and those threads then
    // delete their own entries.
    for (const ClientInfo& client : m_listClientInfo) shutdown(client.ClientSocket, SHUT_RDWR);
}

void CPipeIPC::DisConnect() {
    m_bStopRecv = TRUE;
    m_bConnectState = FALSE;
    m_bClientInit = FALSE;
    // The receive thread owns the socket and closes it; shutting it down wakes its recv
    // and any reply blocked in send (which holds the send lock, not this one).
    std::lock_guard<std::mutex> lock(m_socketStateLock);
    if (m_socketServer != -1) shutdown(m_socketServer, SHUT_RDWR);
}

void CPipeIPC::StopReceiveThread() {
    // Only a thread that ConnectAs started is joined; DisConnect first wakes its blocked recv.
    if (!m_recvThreadRunning) return;
    DisConnect();
    pthread_join(m_recvThread, nullptr);
    m_recvThreadRunning = false;
}

void CPipeIPC::SetOwnerID(DWORD dwObjID) {
    // Only the low 16 bits are kept: uid 70000 gives session 4464.
    m_OwnerInfo.ObjID = static_cast<USHORT>(dwObjID & 0xFFFF);
    m_OwnerInfo.SessionID = static_cast<USHORT>(GetAccountId() & 0xFFFF);
}

DWORD CPipeIPC::GetAccountId() { return static_cast<DWORD>(geteuid()); }

int CPipeIPC::PipeStateNotify(int type, int value) {
    if (m_pProcessStateCallback) m_pProcessStateCallback(type, value, m_stateContext);
    return 0;
}

void CPipeIPC::SetProcessMessageCallBack(PPROCESSMESSAGE pCallback, LPVOID lpParamter) {
    m_pProcessMessageCallback = pCallback;
    m_pProcessMessageCallbackParamter = lpParamter;
}

void CPipeIPC::SetTrustedListenerOnly(bool on) { m_trustedListenerOnly = on; }

// Reports TRUE when a connection to the port derived from the session and object id succeeds; the
// probe socket is closed at once.
BOOL CPipeIPC::InstanceIsExists(USHORT usSessionID, USHORT usObjID) {
    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return FALSE;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(PipeWire::RouterPort(usSessionID, usObjID));
    int rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(s);
    return rc == 0 ? TRUE : FALSE;
}

SOCKET CPipeIPC::ConnectServer(bool bIsTimeOut, USHORT usPort, ULONG ulIPV4) {
    return ConnectAs(m_OwnerInfo, bIsTimeOut, usPort, ulIPV4);
}

// Connects, optionally checks that the listener is trusted, sends the registration and waits for
// one acknowledgement byte. A service connection then gets its own receive thread, and the socket
// is returned on success or -1 on any failure.
SOCKET CPipeIPC::ConnectAs(const RegClient& owner, bool bIsTimeOut, USHORT usPort, ULONG ulIPV4) {
    const bool isService = PipeWire::IsServiceObjID(owner.ObjID);
    // A service has one registration; a second one replaces the first.
    if (isService) StopReceiveThread();
    m_ServerIP = ulIPV4;
    m_bStopRecv = FALSE;

    SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        pv_logEx("ConnectServer::socket failed errno=%d,result=%s", errno, strerror(errno));
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = static_cast<in_addr_t>(ulIPV4);
    addr.sin_port = htons(usPort);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        pv_logEx("ConnectServer::connect  failed errno=%d,result=%s", errno, strerror(errno));
        close(s);
        return -1;
    }
    if (m_trustedListenerOnly && !VekTcpTable::ConnectedToTrusted(s)) {
        pv_logEx("ConnectServer::listener not trusted port=%d", usPort);
        close(s);
        return -1;
    }
    if (bIsTimeOut) PipeWire::SetSocketTimeout(s, SO_RCVTIMEO, 10000);

    RegClient reg = owner;
    // A non-service connection registers under the low 16 bits of its own descriptor, so
    // descriptor 37 becomes session 37 and each request connection has an address of its own.
    if (!isService) reg.SessionID = static_cast<USHORT>(s & 0xFFFF);
    BYTE wire[PipeWire::kRegClientSize];
    PipeWire::EncodeRegClient(reg, wire);
    pv_logEx("ConnectServer::send regClient start");
    if (!PipeWire::SendAll(s, wire, sizeof wire)) {
        pv_logEx("ConnectNamedPipe::send failed error=%d,result=%s", errno, strerror(errno));
        close(s);
        return -1;
    }
    pv_logEx("ConnectServer::send regClient end");

    pv_logEx("ConnectServer::recv regClient start");
    BYTE ack = 0;
    ssize_t n;
    do {
        n = recv(s, &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
    // Only a recv error fails here; n == 0 falls through to the acceptance below.
    if (n < 0) {
        pv_logEx("ConnectNamedPipe::recv  failed error=%d,result=%s", errno, strerror(errno));
        close(s);
        return -1;
    }
    pv_logEx("ConnectServer::recv regClient end");
    // A router that closes without the byte has still accepted the registration.
    if (n == 1 && ack != 0) {
        close(s);
        return -1;
    }

    if (isService) {
        // The parameter's ownership passes to the receive thread, which frees it.
        auto* param = new (std::nothrow) ClientRecvParamter{s, this};
        {
            std::lock_guard<std::mutex> lock(m_socketStateLock);
            m_socketServer = s;
        }
        if (!param || pthread_create(&m_recvThread, nullptr, ProxyRecvBufferThread, param) != 0) {
            std::lock_guard<std::mutex> lock(m_socketStateLock);
            // Closed under the state lock, so DisConnect cannot shut down a descriptor number that
            // has already been handed out again.
            close(s);
            m_socketServer = -1;
            delete param;
            return -1;
        }
        m_recvThreadRunning = true;
    }
    m_bConnectState = TRUE;
    return s;
}

// Opens a fresh loopback connection to the destination's router port and sends one framed message
// on it. The returned socket stays open for the reply; a null pBuffer sends a header only.
SOCKET CPipeIPC::SendMsg(RouteMessageHeader& msg, PBYTE pBuffer, DWORD dwSize) {
    const USHORT port = PipeWire::RouterPort(msg.Destination.SessionID, msg.Destination.ObjID);
    pv_logEx("SendMsg::ConnectServer");
    // A request registers as the source its header names, so the reply finds it.
    SOCKET s = ConnectAs(msg.Source, true, port, htonl(INADDR_LOOPBACK));
    if (s == -1) {
        pv_logEx("ConnectServer failed port =%d", port);
        return -1;
    }
    if (!pBuffer) dwSize = 0;
    msg.MessageLen = dwSize;
    // Matches the session ConnectAs registered for this descriptor, so the router sends the reply
    // back down this connection.
    msg.Source.SessionID = static_cast<USHORT>(s & 0xFFFF);
    pv_logEx("************SendMsg::send start");
    if (!PipeWire::SendMessage(s, msg, pBuffer, dwSize)) {
        pv_logEx("************SendMsg::send data error");
        close(s);
        return -1;
    }
    pv_logEx("****************SendMsg::send end**************");
    return s;
}

// Copies the payload into rsp only when the reply matches the request, and always closes conFd.
int CPipeIPC::RecvMsg(int conFd, RouteMessageHeader& msgHeaderReq, RouteMessage& rsp) {
    CSmartBuffer message;
    int ret = RecvDataFunc(conFd, message);
    if (ret > 0) {
        const BYTE* bytes = message.GetBytes();
        rsp.Header = PipeWire::DecodeHeader(bytes);
        if (checkPipeRspHeader(msgHeaderReq, rsp.Header) == 0) {
            rsp.Buffer.AppendBuffer(bytes + PipeWire::kHeaderSize, rsp.Header.MessageLen);
        } else {
            ret = -1;
        }
    }
    close(conFd);
    return ret;
}

int CPipeIPC::checkPipeRspHeader(RouteMessageHeader& msgHeaderReq, RouteMessageHeader& msgHeaderRsp) {
    // A reply must carry a payload, a Paramter below 16, come from the request's destination and
    // carry the next sequence number: request 1000 is answered by 1001.
    if (msgHeaderRsp.Paramter >= 16 || msgHeaderRsp.MessageLen == 0) return -1;
    if (msgHeaderRsp.Source.ObjID != msgHeaderReq.Destination.ObjID ||
        msgHeaderRsp.Source.SessionID != msgHeaderReq.Destination.SessionID)
        return -1;
    return msgHeaderRsp.SequenceNum == msgHeaderReq.SequenceNum + 1 ? 0 : -1;
}

int CPipeIPC::checkPipeRequestHeader(RouteMessageHeader& msgHeader) {
    if (!PipeWire::IsRequestObjID(msgHeader.Destination.ObjID)) return -1;
    // A request must be addressed to a request object id and carry a payload and a Paramter below
    // 16.
    return msgHeader.Paramter < 16 && msgHeader.MessageLen != 0 ? 0 : -1;
}

long CPipeIPC::SendMessageAndWait(USHORT usSessionID, USHORT usObjID, PBYTE pBuffer, DWORD dwSize,
                                  CSmartBuffer& smBuffer, DWORD dwTimeOut) {
    // Each request has an identity of its own: threads sharing this object must not
    // send one another's.
    RouteMessageHeader header{};
    header.Source = RegClient{static_cast<USHORT>(GetAccountId() & 0xFFFF), PipeWire::RandomRequesterObjID(),
                              m_OwnerInfo.WithCallBack};
    header.Destination = RegClient{usSessionID, usObjID, 0};
    // The reply is matched by this value plus one.
    header.SequenceNum = GetTickCount();
    header.Paramter = MSG_ISREQUESTPACK;
    pv_logEx("******************SendMessageAndWait send start****************client******");
    SOCKET s = SendMsg(header, pBuffer, dwSize);
    if (s < 0) {
        pv_logEx("SendMessageAndWait ::SendMsg  failed ret=%d,result=%s", s, strerror(errno));
        return static_cast<long>(VekError::kPipeSendFailed);
    }
    pv_logEx("SendMessageAndWait send end");
    // dwTimeOut bounds only the wait for the reply; the registration used the fixed 10000 set in
    // ConnectAs.
    PipeWire::SetSocketTimeout(s, SO_RCVTIMEO, dwTimeOut);
    pv_logEx("SendMessageAndWait recv start");
    RouteMessage rsp{};
    if (RecvMsg(s, header, rsp) < 1) {
        pv_logEx("SendMessageAndWait ::RecvMsg  failed result=%s", strerror(errno));
        return static_cast<long>(VekError::kPipeNoReply);
    }
    pv_logEx("*************SendMessageAndWait recv end********* client******");
    // Only the payload is handed back; the reply header stays in rsp.
    smBuffer.SetBuffer(rsp.Buffer.GetAddress(), rsp.Buffer.GetSize());
    return 0;
}

void CPipeIPC::RequestStarted() {
    std::lock_guard<std::mutex> lock(m_requestsLock);
    // With RequestFinished, this lets the destructor wait until every detached request thread has
    // ended.
    ++m_requestsInFlight;
}

void CPipeIPC::RequestFinished() {
    std::lock_guard<std::mutex> lock(m_requestsLock);
    if (--m_requestsInFlight == 0) m_requestsDone.notify_all();
}

void CPipeIPC::RouterThreadStarted() {
    std::lock_guard<std::mutex> lock(m_routerLock);
    ++m_routerThreads;
}

void CPipeIPC::RouterThreadFinished() {
    std::lock_guard<std::mutex> lock(m_routerLock);
    if (--m_routerThreads == 0) m_routerIdle.notify_all();
}

// Reads messages from the service connection until the read fails or m_bStopRecv is set. Each
// valid request is copied to the heap and handled on a detached thread, so a slow callback does
// not stop the reading, and invalid headers are skipped. At the end it closes the socket, clears
// m_socketServer and reports the saved errno through the state callback with type 0.
LPVOID CPipeIPC::ProxyRecvBufferThread(LPVOID lpParamter) {
    std::unique_ptr<ClientRecvParamter> param(static_cast<ClientRecvParamter*>(lpParamter));
    CPipeIPC* self = param->pThis;
    const SOCKET s = param->RemoteSocket;
    int lastError = 0;
    while (!self->m_bStopRecv) {
        CSmartBuffer message;
        int ret = RecvDataFunc(s, message);
        if (ret < 1) {
            // Saved at once, before logging can change errno.
            lastError = errno;
            pv_logEx("ProxyRecvBufferThread:: RecvDataFunc data error =%d", ret);
            break;
        }
        pv_logEx("ProxyRecvBufferThread:: RecvDataFunc data success");
        RouteMessageHeader header = PipeWire::DecodeHeader(message.GetBytes());
        if (checkPipeRequestHeader(header) != 0) continue;
        pv_logEx("***********ProxyRecvBufferThread source:session=%d ,obj=%d,dst:session=%d ,obj=%d**************",
                 header.Source.SessionID, header.Source.ObjID, header.Destination.SessionID, header.Destination.ObjID);
        auto* request = new (std::nothrow) RequestParamter{self, CSmartBuffer()};
        if (!request) continue;
        request->Buffer.SetBuffer(message.GetAddress(), message.GetSize());
        pv_logEx("pthread_create ProcessRequsetThread ");
        // Counted before the thread exists so the destructor cannot miss it, and uncounted if the
        // thread cannot be created.
        self->RequestStarted();
        pthread_t thread;
        if (pthread_create(&thread, nullptr, ProcessRequsetThread, request) != 0) {
            pv_logEx("pthread_create ProcessRequsetThread error ");
            delete request;
            self->RequestFinished();
            continue;
        }
        pthread_detach(thread);
    }
    {
        // Both locks: no reply is being sent on it and no shutdown is aimed at it.
        CVekLockGuard sending(self->m_socketServerLock);
        std::lock_guard<std::mutex> state(self->m_socketStateLock);
        close(s);
        if (self->m_socketServer == s) self->m_socketServer = -1;
    }
    self->PipeStateNotify(0, lastError);
    return nullptr;
}

// Runs the message callback on the payload. When the request flag is set, it sends back a reply
// with source and destination swapped, the sequence number plus one and the flag cleared. The
// reply goes out on the current service socket.
LPVOID CPipeIPC::ProcessRequsetThread(LPVOID lpParamter) {
    std::unique_ptr<RequestParamter> request(static_cast<RequestParamter*>(lpParamter));
    CPipeIPC* self = request->pThis;
    BYTE* message = request->Buffer.GetBytes();
    const RouteMessageHeader header = PipeWire::DecodeHeader(message);
    CSmartBuffer reply;
    pv_logEx("******m_pProcessMessageCallback start***************\n");
    if (self->m_pProcessMessageCallback) {
        self->m_pProcessMessageCallback(message + PipeWire::kHeaderSize, header.MessageLen, reply,
                                        self->m_pProcessMessageCallbackParamter);
    }
    pv_logEx("******m_pProcessMessageCallback start**end*************\n");
    if (header.Paramter & MSG_ISREQUESTPACK) {
        RouteMessageHeader rsp = header;
        rsp.Source = header.Destination;
        rsp.Destination = header.Source;
        rsp.SequenceNum = header.SequenceNum + 1;
        rsp.Paramter = header.Paramter & ~static_cast<ULONGLONG>(MSG_ISREQUESTPACK);
        rsp.MessageLen = reply.GetSize();
        // Holding the send lock keeps replies from several request threads from interleaving on
        // one stream, and keeps the receive thread from closing the socket mid-send.
        CVekLockGuard sending(self->m_socketServerLock);
        SOCKET s;
        {
            std::lock_guard<std::mutex> state(self->m_socketStateLock);
            s = self->m_socketServer;
        }
        // With no service socket (-1) the reply is dropped.
        bool sent = s != -1 && PipeWire::SendMessage(s, rsp, reply.GetAddress(), reply.GetSize());
        pv_logEx("ProcessRequsetThread::send socket(%d) ret=%d ", s, sent ? 1 : -1);
    } else {
        pv_logEx("ProcessRequsetThread::msg.Paramter & MSG_ISREQUESTPACK");
    }
    // Freed before RequestFinished: once the count falls to zero the destructor may complete, so
    // this thread must not touch the object afterwards.
    request.reset();
    self->RequestFinished();
    return nullptr;
}
