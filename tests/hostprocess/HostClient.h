// Clients of the host for the process tests: each exchange runs in a forked child as
// another user (so the host's owner lookup sees that user), connects to 127.0.0.1,
// optionally speaks TLS trusting only the host's certificate, sends its segments and
// hands back every byte it received until the host closed.
#pragma once

#include "HostExchange.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace hosttest {

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemon = 1;
constexpr uint16_t kPlainPort = 10086;
constexpr uint16_t kTlsPort = 10087;

struct Exchange : vektest::HostExchange {
    uid_t uid = kNobody;
};

// One exchange under way in its child.
class RunningExchange {
public:
    RunningExchange(const Exchange& exchange, std::chrono::milliseconds timeout);
    ~RunningExchange();
    RunningExchange(const RunningExchange&) = delete;
    RunningExchange& operator=(const RunningExchange&) = delete;

    // The bytes received; "" as well when the child could not connect (see failed()).
    std::string result();
    bool failed() const { return failed_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    bool failed_ = false;
};

// How long a test waits for an exchange: on a loaded machine a TLS one may take all
// its connections, each slowed down.
constexpr std::chrono::seconds kExchangeTime{30};

// Runs one exchange to its end.
std::string exchange(const Exchange& exchange, std::chrono::milliseconds timeout = kExchangeTime);

// A POST of `body` with its Content-Length, as a page's fetch sends it.
std::string postRequest(const std::string& body);
// The host's 200 framing of `body`, written out here to compare byte for byte.
std::string framed(const std::string& body);
// The query's answer: "http://127.0.0.1:P" or "https://..." with its port P.
std::string queryUrl(uint16_t port, bool tls);
// P of a framed query answer; 0 when the reply is not one.
uint16_t servicePort(const std::string& reply);

// A non-blocking connection to 127.0.0.1:port from the calling process, which sends
// nothing; -1 when no socket can be made.
int silentConnection(uint16_t port);
// Silent connections to `port` from the calling process, opened half a listener
// backlog at a time, each batch taken off the host's backlog before the next: a client
// that never sends is never accepted once it met a full backlog. False when a socket
// cannot be made or the host does not take a batch within 20 s.
bool silentConnections(uint16_t port, size_t count, std::vector<int>& fds);
// True when the host holds no connection to its public ports in its backlog: a socket
// of its side waiting to be accepted has no inode yet.
bool hostBacklogEmpty();
// Appends what has arrived on the non-blocking socket `fd` so far; true once the peer
// has closed (or the connection failed).
bool readSoFar(int fd, std::string& received);

// Children of the host the test keeps stopped (SIGSTOP), so each holds its connection
// and counts as live for the host's main loop however fast the machine runs; the
// destructor lets them go on (SIGCONT).
class StoppedChildren {
public:
    explicit StoppedChildren(pid_t host) : host_(host) {}
    ~StoppedChildren() { resume(); }
    StoppedChildren(const StoppedChildren&) = delete;
    StoppedChildren& operator=(const StoppedChildren&) = delete;

    // Stops every child of the host that has not ended; the number of them now stopped.
    size_t stopNew();
    void resume();

private:
    pid_t host_;
    std::set<pid_t> stopped_;
};

// Children of `parent` as (pid, state letter) from /proc.
std::vector<std::pair<pid_t, char>> childrenOf(pid_t parent);
// Children of `host` beyond its `services` per-user services: query children, some
// perhaps still in their one-second close.
size_t queryChildren(pid_t host, size_t services);
// Descriptors `pid` holds.
size_t openDescriptors(pid_t pid);
// Threads `pid` runs.
size_t threadsOf(pid_t pid);
// The child of `host` that listens on 127.0.0.1:port (a per-user service); -1 when none.
pid_t listeningChild(pid_t host, uint16_t port);

}  // namespace hosttest
