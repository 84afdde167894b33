// The secure-channel library libVEKSSL64 as the TLS socket loads it: the IVEKSSL object
// table (its slot order is the binary contract with the library), the factory the library
// exports as "CreateInstance", and the optional export "VEKSSL_SetServerName".
// Objects are reference counted and start at 0: the taker adds one reference and drops it
// once; Release deletes the object at 0. One thread at a time per object.
#pragma once

#include "SmartBuffer.h"
#include "SmartObject.h"
#include "VEKType.h"

enum SSL_TYPE { Unidirectional = 0, Bidirectional = 1 };

class IVEKSSL : public ISmartObject {
public:
    virtual ~IVEKSSL() {}
    // Address in network byte order, port in host byte order; 0 once a verified session is up.
    virtual DWORD Connect(ULONG ulIPV4, USHORT usPort) = 0;
    // Ends the session if there is one; always safe to call.
    virtual DWORD Disconnect() = 0;
    // 0 only when all `len` bytes were sent.
    virtual DWORD Send(const char* buf, int len, int flags) = 0;
    // 0 with `len` > 0: data; 0 with `len` 0: the peer closed; otherwise a failure.
    virtual DWORD Recv(char* buf, int& len, int flags) = 0;
    virtual DWORD GetSSLType(SSL_TYPE& type) = 0;
    // The peer's certificate (DER) through `buf->SetBuffer`.
    virtual DWORD GetCert(IBuffer* buf) = 0;
    // "RSA", "EC" or NULL: the key type of the peer's certificate.
    virtual LPCSTR GetCertALG() = 0;
    virtual DWORD SetPin(const char* pin) = 0;
};

typedef IVEKSSL* (*PCREATEINSTANCE)();
// Names the server the next Connect of `ssl` verifies (and announces): a host name or an
// IP literal; NULL or "" verifies the connected address instead.
typedef DWORD (*PSETSERVERNAME)(IVEKSSL* ssl, const char* pszServerName);
