// Byte-stream connections of the system's TCP clients (the token-service request and
// the HTTP client). IVEKSocket's slot order is fixed; CVEKSocketPlant is the plain
// IPv4 implementation with blocking calls bounded by send and receive timeouts, and
// CCommonSocket resolves host names. IVEKSocket is complete in this header (the TLS
// socket builds on it elsewhere). Results are 8-byte codes: 0, the VekError socket
// codes, or the system's error number (resolver code) widened with sign. A socket
// object is used by one thread at a time. The implementations live in the static
// library VekSocket (BaseLib/Socket/), which only the host and the update daemon link.
#pragma once

#include "SmartObject.h"
#include "VEKType.h"
#include "VekErrorCodes.h"
#include "VekSecureChannel.h"

#include <sys/time.h>

class IBuffer;
typedef int SOCKET;

namespace VekError {
// The 8-byte all-ones socket result: a connect whose writability wait timed out; no
// PIN on a plain socket. Not a 32-bit code, so it stays out of VekErrorCodes.h.
inline constexpr ULONG kSocketFailure = ~0UL;
}  // namespace VekError

class IVEKSocket {
public:
    IVEKSocket() : m_bInitOK(FALSE) {}
    virtual ~IVEKSocket() {}
    virtual DWORD Init() {
        m_bInitOK = TRUE;
        return 0;
    }
    virtual DWORD ConnectServer(ULONG ulIPV4, USHORT usPort) = 0;
    virtual DWORD Disconnect() = 0;
    virtual DWORD Send(char* buf, int& len, int flags) = 0;
    virtual DWORD Recv(char* buf, int& len, int flags) = 0;
    // The peer's certificate; a plain socket has none and writes nothing.
    virtual DWORD GetCert(IBuffer* buf) { return 0; }
    virtual LPCSTR GetCertALG() { return nullptr; }
    // A plain socket takes no PIN.
    virtual DWORD SetPin(const char* szPin) { return VekError::kSocketFailure; }
    virtual void SetTimeOut(int iSendTimeOut, int iRecvTimeOut) {}

    BOOL m_bInitOK;
};

// Plain TCP over IPv4. Holds at most one connection: a connect on an open object
// first closes the old connection. Send and Recv move at most one system call's worth
// of bytes (callers loop) and store that call's result in `len`; a Recv that finds the
// connection closed by the peer sets `len` to 0 and returns 0. Constructing one makes
// SIGPIPE and SIGTTIN harmless for the whole process (a no-op handler), so a write to a
// closed connection fails instead of ending the process.
class CVEKSocketPlant : public IVEKSocket {
public:
    CVEKSocketPlant();
    ~CVEKSocketPlant() override;
    CVEKSocketPlant(const CVEKSocketPlant&) = delete;
    CVEKSocketPlant& operator=(const CVEKSocketPlant&) = delete;

    // ulIPV4 in network byte order (as inet_addr gives it), usPort in host order.
    // 0, kSocketBadAddress (nothing changed), kSocketFailure (no writability within
    // 6 seconds), or the failing call's error number.
    DWORD ConnectServer(ULONG ulIPV4, USHORT usPort) override;
    DWORD Disconnect() override;  // always 0
    DWORD Send(char* buf, int& len, int flags) override;
    DWORD Recv(char* buf, int& len, int flags) override;
    // In milliseconds; applies to the next connection.
    void SetTimeOut(int iSendTimeOut, int iRecvTimeOut) override;
    // DnsToIP's non-zero result unchanged, else the numeric ConnectServer's.
    virtual DWORD ConnectServer(LPCSTR pszHostName, USHORT usPort);

    SOCKET m_hSocket;        // -1 while no connection is open
    timeval m_iSendTimeOut;  // 20 s until SetTimeOut
    timeval m_iRecvTimeOut;  // 20 s until SetTimeOut
};

class CCommonSocket {
public:
    // The IPv4 address (network order) of a dotted address or a host name: 0 with dwIP
    // set, else the resolver's non-zero code (kSocketBadAddress for no text). The
    // dotted texts of the all-zero and all-one addresses are resolved like names.
    static DWORD DnsToIP(LPCSTR pszDomainName, DWORD& dwIP);
};

// TLS over the secure-channel library libVEKSSL64 (VekSecureChannel.h): Init loads it
// through the run path and takes one object from its factory; every socket operation is
// forwarded to that object, and gives kSocketNotConnected (GetCertALG NULL) until Init
// has succeeded. SetTimeOut keeps the base's empty body: the library has time-outs of
// its own. The object is released before the library is unloaded.
class CVEKSocketSSL : public IVEKSocket {
public:
    CVEKSocketSSL();
    ~CVEKSocketSSL() override;
    CVEKSocketSSL(const CVEKSocketSSL&) = delete;
    CVEKSocketSSL& operator=(const CVEKSocketSSL&) = delete;

    // 0; kSocketFailure when the library cannot be loaded; kSocketBadAddress when it has
    // no factory or the factory gives no object (the library stays loaded until the
    // socket is destroyed or initialised again).
    DWORD Init() override;
    DWORD ConnectServer(ULONG ulIPV4, USHORT usPort) override;
    DWORD Disconnect() override;
    // On success all `len` bytes went out; `len` is left as it was.
    DWORD Send(char* buf, int& len, int flags) override;
    DWORD Recv(char* buf, int& len, int flags) override;
    DWORD GetCert(IBuffer* buf) override;
    LPCSTR GetCertALG() override;
    DWORD SetPin(const char* szPin) override;

    // Names the server the next connection verifies, when the library offers
    // "VEKSSL_SetServerName"; otherwise, and before Init, nothing happens and 0 is returned.
    DWORD SetServerName(LPCSTR pszServerName);

protected:
    HMODULE m_hModule;                   // NULL while no library is loaded
    CSmartObjPtr<IVEKSSL> m_VEKSSLInst;  // the factory's object, one reference held
    BOOL m_bInitOK;                      // TRUE only after a successful Init
    PSETSERVERNAME m_pfnSetServerName;   // the optional export, NULL when absent
};
