/*
 * Wraps an eventfd that stays readable once written, because nothing ever reads its counter.
 * waitReadable polls it alongside another descriptor so every waiting thread wakes on one raise.
 */
#include "StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vekservices {

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (fd_ >= 0) close(fd_);
}

void StopSignal::raise() {
    const uint64_t one = 1;
    (void)!write(fd_, &one, sizeof one);
}

bool StopSignal::raised() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a check that never waits.
    return poll(&p, 1, 0) == 1;
}

bool waitReadable(int fd, const StopSignal& stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, -1);
        // A poll cut short by a signal is retried.
        if (ready < 0 && errno == EINTR) continue;
        // Stop wins when both descriptors are ready. A poll error also ends the wait with false.
        if (ready < 0 || fds[1].revents) return false;
        if (fds[0].revents) return true;
    }
}

}  // namespace vekservices
