// A forked child that runs as another user: it switches to that uid, runs a setup
// step (opens a listener, connects a socket...) and then holds whatever it made until
// the object is destroyed, so a test can look at sockets another user owns. Needs root;
// fork it before the test starts threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace vektest {

// Drops the calling process to `uid` (gid the same, no supplementary groups); false
// when that is refused.
bool switchToUser(uid_t uid);

class ChildAsUser {
public:
    // Forks; the child switches to `uid`, runs `setup` and reports its result. The
    // constructor waits at most `timeout` for that report.
    ChildAsUser(uid_t uid, const std::function<bool()>& setup,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ChildAsUser();  // kills and reaps the child
    ChildAsUser(const ChildAsUser&) = delete;
    ChildAsUser& operator=(const ChildAsUser&) = delete;

    // True when the child switched user and its setup succeeded.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace vektest
