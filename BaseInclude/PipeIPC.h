// Pipe-IPC endpoint: request/reply messages between local processes over loopback
// TCP through a router. A requester object sends one request per connection
// (SendMessageAndWait, one call at a time per object); a service object registers
// once and answers every request through its message callback, one thread per
// request. The router side of the class is defined by the host program only.
#pragma once

#include "VEKType.h"
#include "SmartBuffer.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

typedef int SOCKET;
typedef BYTE BOOLEAN;

// Paramter flag of a request that expects a reply; receivers accept only values below 16.
#define MSG_ISREQUESTPACK 4

// SendMessageAndWait results besides 0.
// VekError::kPipeSendFailed and VekError::kPipeNoReply (VekErrorCodes.h).

#define OBJID_FILE_SERVICE 101
#define OBJID_HOST_TOKEN_STORE 6115
#define OBJID_ATTRIBUTE_SERVICE 6116

// Wire records: little endian on every processor, serialised only through PipeWire
// (the in-memory form is packed to the wire sizes but never sent as raw memory).
#pragma pack(push, 1)
struct RegClient {
    USHORT SessionID;
    USHORT ObjID;
    BOOLEAN WithCallBack;
};

struct RouteMessageHeader {
    RegClient Source;
    RegClient Destination;
    ULONGLONG SequenceNum;
    ULONGLONG Paramter;
    ULONGLONG MessageLen;
};
#pragma pack(pop)

inline bool operator==(const RegClient& a, const RegClient& b) {
    return a.SessionID == b.SessionID && a.ObjID == b.ObjID && a.WithCallBack == b.WithCallBack;
}

namespace PipeWire {

constexpr size_t kRegClientSize = 5;
constexpr size_t kHeaderSize = 34;
// Largest payload a receiver accepts; a bigger announced length closes the connection.
constexpr ULONGLONG kMaxMessageLen = 16u * 1024 * 1024;

void EncodeRegClient(const RegClient& reg, BYTE out[kRegClientSize]);
RegClient DecodeRegClient(const BYTE in[kRegClientSize]);
void EncodeHeader(const RouteMessageHeader& header, BYTE out[kHeaderSize]);
RouteMessageHeader DecodeHeader(const BYTE in[kHeaderSize]);

// Router port of a destination: session + object + 8665, in 16 bits.
USHORT RouterPort(USHORT usSessionID, USHORT usObjID);
// Object ids that register as services when they connect.
bool IsServiceObjID(USHORT usObjID);
// Destination object ids whose requests a service accepts (2001 included).
bool IsRequestObjID(USHORT usObjID);
// A fresh requester object id: random, and neither 0 nor any service id, so a
// request never registers as (or is routed like) a service.
USHORT RandomRequesterObjID();

// Sends all `size` bytes (retrying short sends); false on error.
bool SendAll(SOCKET s, const void* data, size_t size);
// Sends one message (header then payload) as a single stream write sequence.
bool SendMessage(SOCKET s, const RouteMessageHeader& header, const void* payload, size_t size);

}  // namespace PipeWire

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

    SOCKET ConnectServer(bool bIsTimeOut, USHORT usPort, ULONG ulIPV4);
    SOCKET SendMsg(RouteMessageHeader& msg, PBYTE pBuffer, DWORD dwSize);
    int RecvMsg(int conFd, RouteMessageHeader& msgHeaderReq, RouteMessage& rsp);
    long SendMessageAndWait(USHORT usSessionID, USHORT usObjID, PBYTE pBuffer, DWORD dwSize,
                            CSmartBuffer& smBuffer, DWORD dwTimeOut);

    static int checkPipeRequestHeader(RouteMessageHeader& msgHeader);
    static int checkPipeRspHeader(RouteMessageHeader& msgHeaderReq, RouteMessageHeader& msgHeaderRsp);

    static LPVOID ProxyRecvBufferThread(LPVOID lpParamter);
    static LPVOID ProcessRequsetThread(LPVOID lpParamter);

    // Router side, defined by the host program.
    DWORD CreateServer(PPROCESSMESSAGE pCallback, LPVOID lpParamter, DWORD dwTimeOut);
    static LPVOID ListenServer(LPVOID lpParamter);
    static LPVOID RouteThread(LPVOID lpParamter);
    static LPVOID ServerRouteThread(LPVOID lpParamter);
    DWORD AddClient(ClientInfo& clientInfo);
    BOOL QueryClient(RegClient& regInfo, std::vector<ClientInfo>& clients);
    void DeleteClient(ClientInfo& clientInfo);

    SOCKET m_socket;
    BOOL m_StopServer;
    std::list<ClientInfo> m_listClientInfo;
    PPROCESSMESSAGE m_pProcessMessageCallback;
    PPROCESSSTATE m_pProcessStateCallback;
    LPVOID m_pProcessMessageCallbackParamter;
    SOCKET m_socketServer;
    pthread_mutex_t m_socketServerLock;
    RegClient m_OwnerInfo;
    BOOL m_bClientInit;
    std::atomic<BOOL> m_bStopRecv;
    std::atomic<BOOL> m_bConnectState;
    ULONG m_ServerIP;
    USHORT m_ServerPort;
    DWORD m_timeout;
    pthread_mutex_t m_ClientInfoLock;
    void* m_stateContext;

private:
    SOCKET ConnectAs(const RegClient& owner, bool bIsTimeOut, USHORT usPort, ULONG ulIPV4);
    void StopReceiveThread();
    void RequestStarted();
    void RequestFinished();

    // The receive thread is joined (not detached) so the object never outlives it,
    // and request threads are counted so the destructor waits for them.
    std::mutex m_socketStateLock;  // guards m_socketServer's value; closing also takes m_socketServerLock
    pthread_t m_recvThread;
    bool m_recvThreadRunning;
    std::mutex m_requestsLock;
    std::condition_variable m_requestsDone;
    int m_requestsInFlight;
};
