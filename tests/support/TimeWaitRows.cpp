/*
 * Counts the TIME_WAIT sockets of the thread's network namespace from sockstat and adds more by
 * opening and closing loopback connections, after raising the namespace's TIME_WAIT cap and
 * turning off reuse.
 */
#include "TimeWaitRows.h"

#include "LoopbackSockets.h"
#include "TestSupport.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace vektest {
namespace {

const char kMaxTimeWait[] = "/proc/sys/net/ipv4/tcp_max_tw_buckets";
const char kTimeWaitReuse[] = "/proc/sys/net/ipv4/tcp_tw_reuse";

}  // namespace

int timeWaitRows() {
    // "TCP: inuse 1 orphan 0 tw 4 alloc 2 mem 0"
    std::istringstream stats(readFile("/proc/thread-self/net/sockstat"));
    std::string word;
    // Scans word by word to the "tw" label and returns the number after it: 4 for the sample line.
    while (stats >> word) {
        if (word != "tw") continue;
        int count = -1;
        stats >> count;
        return count;
    }
    return -1;
}

bool leaveTimeWaitRows(int count, std::string* why, std::chrono::milliseconds timeout) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const int before = timeWaitRows();
    if (before < 0) return fail("no TIME_WAIT count in sockstat");
    const int wanted = before + count;
    // The cap is raised to at least 1024 above the goal: with 10 standing and count 500, wanted is
    // 510 and the limit at least 1534.
    const int limit = std::max(wanted + 1024, std::atoi(readFile(kMaxTimeWait).c_str()));
    writeFile(kMaxTimeWait, std::to_string(limit));
    writeFile(kTimeWaitReuse, "0");  // a connect must not recycle a row made before it

    UniqueFd listener(listenOn("127.0.0.1", 0, 1024));
    if (!listener.Valid()) return fail("no listener");
    const uint16_t port = localPort(listener.Get());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int made = 0; made < count; ++made) {
        if (std::chrono::steady_clock::now() > deadline) return fail("made " + std::to_string(made) + " in time");
        UniqueFd client(connectTo("127.0.0.1", port));
        // Each accepted end closes when its iteration ends, after the client's.
        UniqueFd accepted(acceptWithin(listener.Get(), std::chrono::seconds(5)));
        if (!client.Valid() || !accepted.Valid()) return fail("connection " + std::to_string(made) + " failed");
        client.Reset();  // the end that closes first waits
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Time spent connecting comes out of the same budget; once it is used up, the wait is clamped
    // to zero and checks once.
    if (!waitFor([&] { return timeWaitRows() >= wanted; }, std::max(left, std::chrono::milliseconds(0))))
        return fail("only " + std::to_string(timeWaitRows() - before) + " of " + std::to_string(count) + " stand");
    return true;
}

}  // namespace vektest
