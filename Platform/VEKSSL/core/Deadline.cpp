/*
 * Each poll waits only the time left, and after EINTR the loop polls again with the shorter
 * remainder, so a signal never moves the deadline.
 */
#include "Deadline.h"

#include <cerrno>

namespace vekssl {

int Deadline::remainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool Deadline::waitFor(int fd, short events) const {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, remainingMs());
        if (ready > 0) return true;
        if (ready == 0) {
            errno = 0;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

}  // namespace vekssl
