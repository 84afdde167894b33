// Pipe-IPC endpoint: request/reply messages between local processes over loopback
// TCP through a router. A requester object sends one request per connection
// (SendMessageAndWait; threads may share an object, each request keeps its own
// identity); a service object registers once and answers every request through its
// message callback, one thread per request. The wire records are in PipeWire.h; the
// router side of the class is defined apart (see "Router side" below).
#pragma once

#include "PipeRouterQuota.h"
#include "PipeWire.h"
#include "SmartBuffer.h"
#include "VEKType.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

// Paramter flag of a request that expects a reply; receivers accept only values below 16.
#define MSG_ISREQUESTPACK 4

// SendMessageAndWait results besides 0.
// VekError::kPipeSendFailed and VekError::kPipeNoReply (VekErrorCodes.h).

#define OBJID_FILE_SERVICE 101
#define OBJID_HOST_TOKEN_STORE 6115
#define OBJID_ATTRIBUTE_SERVICE 6116

struct RouteMessage {
    RouteMessageHeader Header;
    CSmartBuffer Buffer;
};

struct ClientInfo {
    RegClient RegInfo;
    SOCKET ClientSocket;
    INT ClientTimeOut;
};

class CPipeIPC;

struct ClientRecvParamter {
    SOCKET RemoteSocket;
    CPipeIPC* pThis;
};

struct RequestParamter {
    CPipeIPC* pThis;
    CSmartBuffer Buffer;
};

// Argument of a router's routing thread, owned and freed by it.
struct RouteParamter {
    CPipeIPC* pThis;
    ClientInfo cliInfo;
};

typedef DWORD (*PPROCESSMESSAGE)(PBYTE pPayload, DWORD dwPayloadLen, CSmartBuffer& smReply, PVOID lpParamter);
typedef int (*PPROCESSSTATE)(int state, int errorNumber, void* context);

// Reads one whole message (34-byte header, then MessageLen payload bytes) and appends
// it to smBuffer. Returns 34 + MessageLen, or the failing recv result (below 1), or
// -1 for a payload above PipeWire::kMaxMessageLen or without memory.
int RecvDataFunc(SOCKET s, CSmartBuffer& smBuffer);

// Appends one trace line to the pipe trace file while the trace flag file exists
// (owned by root or by this process's user). The format is always a literal.
void pv_logEx(const char* lpFormat, ...) __attribute__((format(printf, 1, 2)));

class CPipeIPC {
public:
    CPipeIPC();
    ~CPipeIPC();
    CPipeIPC(const CPipeIPC&) = delete;
    CPipeIPC& operator=(const CPipeIPC&) = delete;

    int InitServer();
    void StopServer();
    void DisConnect();
    void SetOwnerID(DWORD dwObjID);
    static DWORD GetAccountId();
    int PipeStateNotify(int type, int value);
    static BOOL InstanceIsExists(USHORT usSessionID, USHORT usObjID);
    void SetProcessMessageCallBack(PPROCESSMESSAGE pCallback, LPVOID lpParamter);
    // While on, every connection this object makes must reach a listener of root or of
    // our effective uid (VekTcpTable::ConnectedToTrusted) before its first byte is sent;
    // any other is closed unused, and the call fails as a failed connect does. Off at
    // construction.
    void SetTrustedListenerOnly(bool on);

    SOCKET ConnectServer(bool bIsTimeOut, USHORT usPort, ULONG ulIPV4);
    SOCKET SendMsg(RouteMessageHeader& msg, PBYTE pBuffer, DWORD dwSize);
    int RecvMsg(int conFd, RouteMessageHeader& msgHeaderReq, RouteMessage& rsp);
    long SendMessageAndWait(USHORT usSessionID, USHORT usObjID, PBYTE pBuffer, DWORD dwSize, CSmartBuffer& smBuffer,
                            DWORD dwTimeOut);

    static int checkPipeRequestHeader(RouteMessageHeader& msgHeader);
    static int checkPipeRspHeader(RouteMessageHeader& msgHeaderReq, RouteMessageHeader& msgHeaderRsp);

    static LPVOID ProxyRecvBufferThread(LPVOID lpParamter);
    static LPVOID ProcessRequsetThread(LPVOID lpParamter);

    // Router side: accepts registrations and forwards messages. Defined only by its own
    // unit, BaseLib/PipeRouter/ (static library VekPipeRouter), which the host program
    // and its test stand-ins link; the base library leaves these undefined, so any other
    // caller fails to link. scripts/check-layering.sh keeps every other file from
    // defining them. StopServer wakes the router's threads; the destructor waits for them.
    DWORD CreateServer(PPROCESSMESSAGE pCallback, LPVOID lpParamter, DWORD dwTimeOut);
    static LPVOID ListenServer(LPVOID lpParamter);
    static LPVOID RouteThread(LPVOID lpParamter);
    static LPVOID ServerRouteThread(LPVOID lpParamter);
    DWORD AddClient(ClientInfo& clientInfo);
    BOOL QueryClient(RegClient& regInfo, std::vector<ClientInfo>& clients);
    void DeleteClient(ClientInfo& clientInfo);

    SOCKET m_socket;  // closed only by the accept thread once it is running
    std::atomic<BOOL> m_StopServer;
    std::list<ClientInfo> m_listClientInfo;
    PPROCESSMESSAGE m_pProcessMessageCallback;
    PPROCESSSTATE m_pProcessStateCallback;
    LPVOID m_pProcessMessageCallbackParamter;
    SOCKET m_socketServer;
    pthread_mutex_t m_socketServerLock;  // serialises replies on m_socketServer; taken before m_socketStateLock
    RegClient m_OwnerInfo;
    BOOL m_bClientInit;
    std::atomic<BOOL> m_bStopRecv;
    std::atomic<BOOL> m_bConnectState;
    std::atomic<ULONG> m_ServerIP;  // written by every request, and threads may share a requester
    USHORT m_ServerPort;
    DWORD m_timeout;
    pthread_mutex_t m_ClientInfoLock;  // guards m_listClientInfo (router side)
    void* m_stateContext;

private:
    // A connection's thread (router side): reads the registration, then runs
    // RouteThread or ServerRouteThread for it.
    static LPVOID RegisterThread(LPVOID lpParamter);
    // Closes an accepted connection and ends its count in m_connectionQuota.
    void CloseConnection(SOCKET s);
    void RouterThreadStarted();
    void RouterThreadFinished();

    SOCKET ConnectAs(const RegClient& owner, bool bIsTimeOut, USHORT usPort, ULONG ulIPV4);
    void StopReceiveThread();
    void RequestStarted();
    void RequestFinished();

    std::atomic<bool> m_trustedListenerOnly;

    // The receive thread is joined (not detached) so the object never outlives it,
    // and request threads are counted so the destructor waits for them.
    std::mutex m_socketStateLock;  // guards m_socketServer's value; closing also takes m_socketServerLock
    pthread_t m_recvThread;
    bool m_recvThreadRunning;
    std::mutex m_requestsLock;  // guards m_requestsInFlight
    std::condition_variable m_requestsDone;
    int m_requestsInFlight;

    // The router's threads (accept, registration, routing) are counted so the destructor
    // waits for them; connections still registering are listed so StopServer can wake them.
    std::mutex m_routerLock;  // guards m_socket's value, the count and m_registering
    std::condition_variable m_routerIdle;
    int m_routerThreads;
    std::vector<SOCKET> m_registering;
    // Every accepted connection is counted by its peer's uid until it is closed.
    PipeRouter::ConnectionQuota m_connectionQuota{PipeRouter::kConnectionsPerUid, PipeRouter::kConnectionsInAll};
};
