#include "TimeWaitSockets.h"

#include "TestSupport.h"
#include "TimeWaitRows.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vekbench {
namespace {

const char kTimeWaitFlag[] = "--time_wait=";
const char kMaxTimeWait[] = "/proc/sys/net/ipv4/tcp_max_tw_buckets";

int heldCount = 0;

// The limit counts what stands: at `count`, a connection that closes leaves none.
bool CapTimeWaitSockets(int count, std::string* why) {
    vektest::writeFile(kMaxTimeWait, std::to_string(count));
    if (std::atoi(vektest::readFile(kMaxTimeWait).c_str()) == count) return true;
    *why = std::string("cannot write ") + kMaxTimeWait;
    return false;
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
    heldCount = count;
    if (count > 0 && !vektest::leaveTimeWaitRows(count, why)) return false;
    return CapTimeWaitSockets(count, why);
}

bool RefillTimeWaitSockets(std::string* why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int missing; (missing = heldCount - vektest::timeWaitRows()) > 0;) {
        if (std::chrono::steady_clock::now() > deadline) {
            *why = std::to_string(missing) + " TIME_WAIT sockets could not be made again";
            return false;
        }
        // Sockets of the older batch may end while these are made: then this one falls
        // short of its count, and the loop counts again.
        vektest::leaveTimeWaitRows(missing, nullptr, std::chrono::seconds(5));
    }
    return CapTimeWaitSockets(heldCount, why);
}

}  // namespace vekbench
