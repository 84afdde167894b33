// The host's local TLS server: one server context per process, built once at start-up
// from the installation's identity (TlsIdentity.h) by InitLocalTlsServer, and a
// handshake per accepted connection that takes a reference to it. A connection's
// session owns one reference to its context; ReleaseTlsSession drops both, on every
// path. A returning client resumes its session: the context issues tickets (TLS 1.3
// and 1.2) under keys it made when it was built, so they hold for as long as it lives,
// in every process forked from this one as well. Messages go to standard output with a
// line end.
// Threads: InitLocalTlsServer before the accepting threads start (or between them:
// the context is swapped under a lock); https_new and ReleaseTlsSession from any
// thread, a session used by one thread at a time.
#pragma once

#include "VEKCstring.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

// Loads or makes the identity in `dir` and builds the process-wide server context from
// it (replacing an earlier one; sessions keep theirs). Makes SIGPIPE ignored, so a write
// to a peer that has gone fails instead of ending the process. False with `error`
// naming the file and the fix when the identity is refused or the context cannot be built.
bool InitLocalTlsServer(const std::string& dir, std::string* error);

struct LocalTlsCertificateInfo {
    std::string path;    // the certificate file browsers are told to trust
    std::string sha256;  // "AB:CD:..." of its DER form
};
// What the host prints at start ("TLS certificate %s sha256 %s\n"); empty before
// InitLocalTlsServer succeeded.
LocalTlsCertificateInfo LocalTlsCertificate();

// The server handshake on the accepted socket `socketClient` with the process-wide
// context: on success the session is returned and `*ctx` names its context, whose
// reference taken for this connection ReleaseTlsSession drops (never free it apart); on
// failure its message is printed, the socket closed and NULL returned.
// The handshake ends 3 s after it began at the latest ("SSL_accept error"); the socket's
// blocking mode is as it was afterwards.
SSL* https_new(int socketClient, SSL_CTX** ctx);

// The handshake half of https_new, on a context of the caller's: one reference to `ctx`
// passes to the returned session (ReleaseTlsSession drops it) or is dropped here on
// failure, after the socket was closed.
SSL* AcceptLocalTls(int socketClient, SSL_CTX* ctx);

// A server context (TLS 1.2 at least, no client certificate, session id context
// 01 00 00 00) with the identity given as base64 PKCS#12 text and its password; 0 with
// one reference in `*ctx`, or -1 after printing why.
long https_new_ctx(SSL_CTX** ctx, CString& m_strlocalSrvCert, CString& m_strlocalSrvPwd);

// Decodes the base64 PKCS#12 text `csCert` and opens it with `csPasswd`: 0 with the
// certificate and key in `*pX509` and `*pKey` (the caller frees them), or -1 after
// printing "memory error", "parse pfx failed" or "Failure to parse certificate to
// obtain key pair". `csErrMsg` is left as it is.
long ParseCert(CString& csCert, CString& csPasswd, X509** pX509, EVP_PKEY** pKey, CString& csErrMsg);

enum class TlsSessionEnd {
    kCloseNotify,  // the connection ends after its answer: the peer is told (SSL_shutdown once)
    kSilent,       // a failed connection, or the parent's copy after fork: the child's session goes on
};
// Frees `ssl`, then the context reference it holds from https_new or AcceptLocalTls.
// NULL does nothing. The socket stays open: its owner closes it.
void ReleaseTlsSession(SSL* ssl, TlsSessionEnd end);
