// The main process's loop: one select over the public listeners, the report pipe and
// the SIGCHLD self-pipe. It never waits on a peer: the TLS handshake, the owner lookup
// and the request all happen in the query child; here a connection only has its user
// read from the kernel and waits for its turn.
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

constexpr int kAcceptsPerTurn = 100;

struct MainLoopState {
    int* listeners;
    int reportPipe[2];
    ReportReader reports;
    QueryTurns turns;
    bool tlsFirst = true;  // which listener AcceptWaiting takes from first
};

// Takes the reports waiting in the pipe. A report counts only when it comes from a
// live query child and names the user and flag that child was started for.
void TakeReports(MainLoopState& state) {
    std::vector<ServiceReport> reports;
    state.reports.Drain(state.reportPipe[0], reports);
    for (const ServiceReport& report : reports) {
        if (!state.turns.StartedFor(report.pid, report.uid, report.tlsFlag)) continue;
        RememberService(report);
        state.turns.Ended(report.pid);  // a service now, no query child
    }
}

// Reaps ended children. Whatever a reaped child reported was written before it ended,
// so its report is taken first and the entry of a service that started and ended
// meanwhile is gone afterwards.
void Reap(MainLoopState& state) {
    const std::vector<pid_t> reaped = ReapChildren();
    TakeReports(state);
    for (const pid_t pid : reaped) {
        ForgetServicesOf(pid);
        state.turns.Ended(pid);
    }
}

// Parks an accepted connection under its user, or closes it at once when that user has
// its share parked. A connection whose far end no local process holds is closed without
// a byte, as the owner lookup would close it.
void Park(MainLoopState& state, int fd, int tlsFlag) {
    uid_t uid = 0;
    if (!VekTcpTable::PeerUid(fd, uid)) {
        close(fd);
        return;
    }
    const Admission admission = state.turns.Admit(uid, WaitingQuery{fd, tlsFlag});
    if (!admission.parked) {
        printf("user %d has %zu queries waiting: connection closed\n", static_cast<int>(uid), admission.waitingOfUser);
        close(fd);
    }
    if (admission.gaveWay.fd >= 0) {
        printf("user %d's newest query gave way to user %d's: connection closed\n",
               static_cast<int>(admission.gaveWayOf), static_cast<int>(uid));
        close(admission.gaveWay.fd);
    }
}

// Takes the connections the (non-blocking) listeners hold off the backlog, one from each
// in alternation, and the listener that went second this time goes first the next, so
// neither listener's connections wait behind the other's. At most a backlog's worth from
// each, so connections that keep coming never hold off the next fork.
void AcceptWaiting(MainLoopState& state) {
    const int first = state.tlsFirst ? 1 : 0;
    state.tlsFirst = !state.tlsFirst;
    int left[2] = {kAcceptsPerTurn, kAcceptsPerTurn};  // by TLS flag
    while (left[0] > 0 || left[1] > 0) {
        for (const int tlsFlag : {first, 1 - first}) {
            if (left[tlsFlag] == 0) continue;
            const int fd = AcceptConnection(state.listeners[tlsFlag ? kTlsListener : kPlainListener]);
            if (fd < 0) {
                left[tlsFlag] = 0;
                continue;
            }
            --left[tlsFlag];
            Park(state, fd, tlsFlag);
        }
    }
}

// Forks a query child for every parked connection whose turn has come. The backlog is
// emptied before each fork, so a connection that arrives meanwhile waits for one fork
// at most before its user's turn comes, not for a row of another user's.
void StartQueryChildren(MainLoopState& state) {
    uid_t uid = 0;
    WaitingQuery query;
    for (;;) {
        // The child gets the registry as it is now: with every service already reported.
        TakeReports(state);
        AcceptWaiting(state);
        if (!state.turns.Next(uid, query)) return;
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
    for (int i : {kTlsListener, kPlainListener}) fcntl(st[i], F_SETFL, fcntl(st[i], F_GETFL) | O_NONBLOCK);
    for (;;) {
        fd_set watch;
        FD_ZERO(&watch);
        FD_SET(state.reportPipe[0], &watch);
        FD_SET(ChildSignalFd(), &watch);
        int maxFd = std::max(state.reportPipe[0], ChildSignalFd());
        for (int i : {kTlsListener, kPlainListener}) {
            FD_SET(st[i], &watch);
            maxFd = std::max(maxFd, st[i]);
        }
        if (select(maxFd + 1, &watch, nullptr, nullptr, nullptr) < 0) continue;
        if (FD_ISSET(ChildSignalFd(), &watch)) Reap(state);
        StartQueryChildren(state);
    }
}
