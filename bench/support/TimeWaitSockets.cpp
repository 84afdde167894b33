#include "TimeWaitSockets.h"

#include "LoopbackSockets.h"

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vekbench {
namespace {

const char kTimeWaitFlag[] = "--time_wait=";
const char kMaxTimeWait[] = "/proc/sys/net/ipv4/tcp_max_tw_buckets";
constexpr int kBatch = 500;

bool SetMaxTimeWait(int count) {
    std::ofstream limit(kMaxTimeWait);
    limit << count << '\n';
    limit.close();
    return !limit.fail();
}

size_t CountIn(const char* table) {
    std::ifstream rows(table);
    std::string line;
    std::getline(rows, line);  // the column names
    size_t count = 0;
    // "sl local remote st ...": state 06 is TIME_WAIT.
    for (std::string sl, local, remote, state; rows >> sl >> local >> remote >> state; std::getline(rows, line)) {
        if (state == "06") ++count;
    }
    return count;
}

}  // namespace

int TakeTimeWaitArgument(int* argc, char** argv) {
    int count = 0;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], kTimeWaitFlag, sizeof kTimeWaitFlag - 1) == 0)
            count = std::atoi(argv[i] + sizeof kTimeWaitFlag - 1);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return count;
}

bool HoldTimeWaitSockets(int count, std::string* why) {
    if (!SetMaxTimeWait(count)) {
        *why = std::string("cannot write ") + kMaxTimeWait;
        return false;
    }
    vektest::UniqueFd listener(vektest::listenOn("127.0.0.1", 0));
    if (!listener.Valid()) {
        *why = "no listener for the TIME_WAIT sockets";
        return false;
    }
    const uint16_t port = vektest::localPort(listener.Get());
    // A new connection from the port of an older one takes that one's TIME_WAIT socket
    // over, so more connections than sockets are needed; the cap drops any beyond.
    for (int made = 0; CountTimeWaitSockets() < static_cast<size_t>(count); made += kBatch) {
        if (made > 4 * count) {
            *why = "the TIME_WAIT sockets do not stay";
            return false;
        }
        for (int i = 0; i < kBatch; ++i) {
            vektest::UniqueFd client(vektest::connectTo("127.0.0.1", port));
            vektest::UniqueFd served(vektest::acceptWithin(listener.Get()));
            if (!client.Valid() || !served.Valid()) {
                *why = "a connection for the TIME_WAIT sockets failed";
                return false;
            }
            served.Reset();  // the side that closes first keeps the TIME_WAIT socket
        }
    }
    return true;
}

size_t CountTimeWaitSockets() { return CountIn("/proc/net/tcp") + CountIn("/proc/net/tcp6"); }

}  // namespace vekbench
