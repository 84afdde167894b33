// The main process's loop: one select over the public listeners, the report pipe and
// the SIGCHLD self-pipe; one accepted connection per pass, TLS first. It never waits on
// a peer: the TLS handshake, the owner lookup and the request all happen in the query
// child; here a connection only has its user read from the kernel and waits for its turn.
#include "ChildHygiene.h"
#include "ChildReaper.h"
#include "HostProgram.h"
#include "Listeners.h"
#include "QueryChild.h"
#include "QueryTurns.h"
#include "ServiceRegistry.h"
#include "VekTcpTable.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct MainLoopState {
    int* listeners;
    int reportPipe[2];
    ReportReader reports;
    QueryTurns turns;
};

// Takes reports and reaps ended children. A report counts only when it comes from a live
// query child and names the user and flag that child was started for; reports come
// before the reaped, so an entry of a service that started and ended in the same pass is
// gone afterwards.
void TakeReportsAndReap(MainLoopState& state, bool reportsReady, bool childEnded) {
    std::vector<ServiceReport> reports;
    std::vector<pid_t> reaped;
    if (reportsReady) state.reports.Drain(state.reportPipe[0], reports);
    if (childEnded) {
        reaped = ReapChildren();
        // Whatever a reaped child reported was written before it ended.
        state.reports.Drain(state.reportPipe[0], reports);
    }
    for (const ServiceReport& report : reports) {
        if (!state.turns.StartedFor(report.pid, report.uid, report.tlsFlag)) continue;
        RememberService(report);
        state.turns.Ended(report.pid);  // a service now, no query child
    }
    for (const pid_t pid : reaped) {
        ForgetServicesOf(pid);
        state.turns.Ended(pid);
    }
}

// Takes one connection off a listener and parks it under its user. A connection whose
// far end no local process holds is closed without a byte, as the owner lookup would.
void AcceptOne(MainLoopState& state, int tlsFlag) {
    const int fd = AcceptConnection(state.listeners[tlsFlag ? kTlsListener : kPlainListener]);
    if (fd < 0) return;
    uid_t uid = 0;
    if (!VekTcpTable::PeerUid(fd, uid)) {
        close(fd);
        return;
    }
    if (!state.turns.Wait(uid, WaitingQuery{fd, tlsFlag})) {
        printf("user %d has %zu queries waiting: connection closed\n", static_cast<int>(uid),
               QueryTurns::kMaxWaitingPerUser);
        close(fd);
    }
}

// Forks a query child for every parked connection whose turn has come.
void StartQueryChildren(MainLoopState& state) {
    uid_t uid = 0;
    WaitingQuery query;
    while (state.turns.Next(uid, query)) {
        printf(query.tlsFlag ? "SSL accept ...\n" : "no SSL accept ...\n");
        const pid_t child = fork();
        if (child == 0) {
            CloseInheritedSockets(query.fd);
            close(state.reportPipe[0]);
            DropChildSignal();
            RunQueryChild(query.fd, query.tlsFlag, state.reportPipe[1]);
        }
        close(query.fd);  // the child's now; without a child the connection ends here
        if (child > 0) state.turns.Started(child, uid, query.tlsFlag);
    }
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
        const bool acceptMore = state.turns.MayAccept();
        if (acceptMore) {
            for (int i : {kTlsListener, kPlainListener}) {
                FD_SET(st[i], &watch);
                maxFd = std::max(maxFd, st[i]);
            }
        }
        if (select(maxFd + 1, &watch, nullptr, nullptr, nullptr) < 0) continue;
        TakeReportsAndReap(state, FD_ISSET(state.reportPipe[0], &watch), FD_ISSET(ChildSignalFd(), &watch));
        if (acceptMore) {
            if (FD_ISSET(st[kTlsListener], &watch))
                AcceptOne(state, 1);
            else if (FD_ISSET(st[kPlainListener], &watch))
                AcceptOne(state, 0);
        }
        StartQueryChildren(state);
    }
}
