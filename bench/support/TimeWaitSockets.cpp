#include "TimeWaitSockets.h"

#include "TestSupport.h"
#include "TimeWaitRows.h"

#include <cstdlib>
#include <cstring>

namespace vekbench {
namespace {

const char kTimeWaitFlag[] = "--time_wait=";
const char kMaxTimeWait[] = "/proc/sys/net/ipv4/tcp_max_tw_buckets";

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
    if (count > 0 && !vektest::leaveTimeWaitRows(count, why)) return false;
    // The limit counts what stands: at `count`, a connection that closes leaves none.
    vektest::writeFile(kMaxTimeWait, std::to_string(count));
    if (std::atoi(vektest::readFile(kMaxTimeWait).c_str()) == count) return true;
    *why = std::string("cannot write ") + kMaxTimeWait;
    return false;
}

}  // namespace vekbench
