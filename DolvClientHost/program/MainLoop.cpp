// The main process's loop: one select over the public listeners, the report pipe and
// the SIGCHLD self-pipe; one accepted connection per pass, TLS first.
#include "ChildHygiene.h"
#include "ChildReaper.h"
#include "DisplayFile.h"
#include "HostProgram.h"
#include "Listeners.h"
#include "OwnerLookup.h"
#include "QueryChild.h"
#include "ServiceRegistry.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// Query children alive at once; beyond it the listeners wait until one is reaped.
constexpr size_t kMaxQueryChildren = 64;

struct MainLoopState {
    int* listeners;
    int reportPipe[2];
    ReportReader reports;
    std::set<pid_t> queryChildren;  // forked, not yet reaped and not become a service
};

// Takes reports and reaps ended children; reports come first so an entry of a service
// that started and ended in the same pass is gone afterwards.
void TakeReportsAndReap(MainLoopState& state, bool reportsReady, bool childEnded) {
    std::vector<pid_t> reporters;
    if (reportsReady) state.reports.Drain(state.reportPipe[0], reporters);
    if (childEnded) {
        const std::vector<pid_t> reaped = ReapChildren();
        // Whatever a reaped child reported was written before it ended.
        state.reports.Drain(state.reportPipe[0], reporters);
        for (const pid_t pid : reaped) {
            ForgetServicesOf(pid);
            state.queryChildren.erase(pid);
        }
    }
    for (const pid_t pid : reporters) state.queryChildren.erase(pid);
}

// Serves one accepted connection: owner lookup, then a query child.
void AnswerConnection(MainLoopState& state, int fd, SSL* ssl, int tlsFlag) {
    uid_t uid = 0;
    const prg_node* node = FindConnectionOwner(fd, uid);
    struct stat processDir {};
    if (!node || stat(("/proc/" + std::to_string(node->pid)).c_str(), &processDir) != 0) {
        ReleaseAndClose(ssl, fd, TlsSessionEnd::kSilent);
        return;
    }
    QueryConnection query;
    query.fd = fd;
    query.ssl = ssl;
    query.tlsFlag = tlsFlag;
    query.uid = uid;
    query.display = DisplayForUser(uid);
    const auto found = uidpro.find(ServiceKey(uid, tlsFlag));
    if (found != uidpro.end()) query.remembered = found->second;
    query.reportWriteFd = state.reportPipe[1];

    const pid_t child = fork();
    if (child == 0) {
        CloseInheritedSockets(fd);
        close(state.reportPipe[0]);
        DropChildSignal();
        RunQueryChild(query);
    }
    // The child owns the session now: dropping our copy must not end it.
    ReleaseAndClose(ssl, fd, TlsSessionEnd::kSilent);
    if (child > 0) state.queryChildren.insert(child);
}

// Accepts on one listener; the TLS handshake runs here, bounded by its deadline.
void AcceptOne(MainLoopState& state, int tlsFlag) {
    const int fd = AcceptConnection(state.listeners[tlsFlag ? kTlsListener : kPlainListener]);
    if (fd < 0) return;
    SetConnectionTimeouts(fd);
    SSL* ssl = nullptr;
    if (tlsFlag) {
        printf("SSL accept ...\n");
        SSL_CTX* ctx = nullptr;
        ssl = https_new(fd, &ctx);
        if (!ssl) return;
    } else {
        printf("no SSL accept ...\n");
    }
    AnswerConnection(state, fd, ssl, tlsFlag);
}

}  // namespace

void socket_accept(int* st) {
    MainLoopState state{st, {-1, -1}, {}, {}};
    if (pipe2(state.reportPipe, O_CLOEXEC) != 0 || !InstallChildSignal()) {
        printf("pipe error");
        return;
    }
    fcntl(state.reportPipe[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        fd_set watch;
        FD_ZERO(&watch);
        FD_SET(state.reportPipe[0], &watch);
        FD_SET(ChildSignalFd(), &watch);
        int maxFd = std::max(state.reportPipe[0], ChildSignalFd());
        const bool acceptMore = state.queryChildren.size() < kMaxQueryChildren;
        if (acceptMore) {
            for (int i : {kTlsListener, kPlainListener}) {
                FD_SET(st[i], &watch);
                maxFd = std::max(maxFd, st[i]);
            }
        }
        if (select(maxFd + 1, &watch, nullptr, nullptr, nullptr) < 0) continue;
        TakeReportsAndReap(state, FD_ISSET(state.reportPipe[0], &watch), FD_ISSET(ChildSignalFd(), &watch));
        if (!acceptMore) continue;
        if (FD_ISSET(st[kTlsListener], &watch))
            AcceptOne(state, 1);
        else if (FD_ISSET(st[kPlainListener], &watch))
            AcceptOne(state, 0);
    }
}
