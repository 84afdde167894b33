/*
 * Under the linker's --wrap=connect, every connect call lands in __wrap_connect. That function
 * takes the armed steps for the destination port under armedLock, or else passes the call straight
 * to __real_connect. aroundNextConnect stores a single Armed set, and takeSteps moves it out and
 * resets the global under the lock, so among racing threads only one connect runs the steps.
 */
#include "ConnectHook.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <utility>

extern "C" int __real_connect(int fd, const sockaddr* address, socklen_t length);

namespace vektest {
namespace {

struct Armed {
    bool on = false;
    uint16_t port = 0;
    std::function<void()> before;
    std::function<void()> after;
};

std::mutex armedLock;  // guards armed
Armed armed;

// The result is -1 for a null address, another family or a length too short for its family; -1
// never equals an armed port, since a uint16_t is promoted to a value from 0 to 65535.
int portOf(const sockaddr* address, socklen_t length) {
    if (!address) return -1;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    return -1;
}

// The steps armed for a connect to `port`, taken (and so disarmed) when they match.
bool takeSteps(int port, Armed& steps) {
    std::lock_guard<std::mutex> lock(armedLock);
    if (!armed.on || armed.port != port) return false;
    steps = std::move(armed);
    armed = Armed{};
    return true;
}

}  // namespace

void aroundNextConnect(uint16_t port, std::function<void()> before, std::function<void()> after) {
    std::lock_guard<std::mutex> lock(armedLock);
    armed = Armed{true, port, std::move(before), std::move(after)};
}

bool connectHookArmed() {
    std::lock_guard<std::mutex> lock(armedLock);
    return armed.on;
}

}  // namespace vektest

extern "C" int __wrap_connect(int fd, const sockaddr* address, socklen_t length) {
    vektest::Armed steps;
    if (!vektest::takeSteps(vektest::portOf(address, length), steps)) return __real_connect(fd, address, length);
    // The steps run after the lock is released, so they may themselves connect or arm again
    // without deadlocking.
    if (steps.before) steps.before();
    const int result = __real_connect(fd, address, length);
    const int error = errno;  // the caller reads the connect's errno, not the step's
    if (steps.after) steps.after();
    errno = error;
    return result;
}
