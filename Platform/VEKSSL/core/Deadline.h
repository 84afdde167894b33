// A point in time on the monotonic clock and the poll(2) wait left until it.
#pragma once

#include <poll.h>

#include <chrono>

namespace vekssl {

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds span) : end_(std::chrono::steady_clock::now() + span) {}
    // Milliseconds left, at least 0.
    int remainingMs() const;
    // Waits until `fd` shows `events` or the deadline passes; false on time-out (errno 0)
    // or a failed poll (errno set).
    bool waitFor(int fd, short events) const;

private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace vekssl
