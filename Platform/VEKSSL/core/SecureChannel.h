// The secure-channel object libVEKSSL64 hands out: one TLS client session at a time
// over IPv4, verified against the trusted certificates and the server name (or, without
// one, the connected address). Connect: 10 s for the TCP connect, 10 s for the handshake,
// then 20 s for each send and receive. Every failure leaves nothing open. Reference
// counted from 0; used by one thread at a time (threads may take turns).
#pragma once

#include "ClientContext.h"
#include "NoSignalSocketBio.h"
#include "PosixKit/Handles.h"
#include "VekSecureChannel.h"

#include <atomic>
#include <memory>
#include <string>

namespace vekssl {

class SecureChannel final : public IVEKSSL {
public:
    SecureChannel() = default;
    ~SecureChannel() override;
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    void Destroy() override;
    ULONG AddRef() override;
    ULONG Release() override;

    DWORD Connect(ULONG ulIPV4, USHORT usPort) override;
    DWORD Disconnect() override;
    DWORD Send(const char* buf, int len, int flags) override;
    DWORD Recv(char* buf, int& len, int flags) override;
    DWORD GetSSLType(SSL_TYPE& type) override;
    DWORD GetCert(IBuffer* buf) override;
    LPCSTR GetCertALG() override;
    DWORD SetPin(const char* pin) override;

    // The name the next Connect verifies; empty: the connected address.
    void setServerName(const char* name) { serverName_ = name ? name : ""; }

private:
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    // Members go in reverse order: the session before its method, context and socket.
    struct Session {
        PosixKit::UniqueFd socket;
        BioMethodPtr bioMethod;
        SslCtxPtr ctx;
        std::unique_ptr<SSL, SslFree> ssl;
        bool broken = false;  // a fatal error happened: no close_notify may follow
    };

    DWORD openSession(ULONG address, USHORT port, Session* session) const;
    bool verifyServerNameOf(SSL* ssl, ULONG address) const;
    // The code of a failed SSL_read/SSL_write; marks the session broken.
    DWORD ioFailure(int result);

    std::atomic<ULONG> refs_{0};
    std::string serverName_;
    std::unique_ptr<Session> session_;
};

}  // namespace vekssl
