// DolvClientHost: the local service web pages sign through. It registers its token
// store on its own pipe-IPC router, loads its TLS identity and serves the public
// listeners until it is killed.
#include "HostProgram.h"
#include "LocalTls.h"
#include "PipeIPC.h"
#include "TokenStore.h"
#include "VekPaths.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kRouterTimeout = 10000;

}  // namespace

int main() {
    // Whole lines from every process (children end with _exit after a flush).
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MakeUndumpable();
    CPipeIPC host;
    host.SetOwnerID(OBJID_HOST_TOKEN_STORE);
    // Without a router the host still serves pages, only without the token store.
    host.CreateServer(DolvClientHostRouteMessageCallBackProc, nullptr, kRouterTimeout);

    std::string error;
    if (!InitLocalTlsServer(VekPaths::TlsDir(), &error)) {
        printf("%s\n", error.c_str());
        return 1;
    }
    const LocalTlsCertificateInfo certificate = LocalTlsCertificate();
    printf("TLS certificate %s sha256 %s\n", certificate.path.c_str(), certificate.sha256.c_str());

    int st[2];
    st[kTlsListener] = socket_create(kTlsPort);
    st[kPlainListener] = st[kTlsListener] ? socket_create(kPlainPort) : 0;
    // A port that cannot be had most likely belongs to another running host.
    if (!st[kTlsListener] || !st[kPlainListener]) return 1;
    socket_accept(st);
    close(st[kTlsListener]);
    close(st[kPlainListener]);
    return 0;
}
