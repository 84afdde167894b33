// A flag that wakes every thread waiting in poll(): threads add fd() to their poll set
// and end when it turns readable. Set once; never cleared.
#pragma once

namespace vekservices {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    bool raised() const;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits until `fd` is readable (true) or the stop signal is raised (false).
bool waitReadable(int fd, const StopSignal& stop);

}  // namespace vekservices
