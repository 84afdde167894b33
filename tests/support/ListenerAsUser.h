// A listener on 127.0.0.1:port owned by another user, in a forked child, for tests of
// what a client sends where: it accepts one connection at once, or only once the test
// allows it (the connection waits in its queue meanwhile), may close its listener as
// soon as it has accepted, then reads the connection until the client closes it and
// tells the test how many bytes came. It keeps none of the test's descriptors. Needs
// root. The child makes system calls only, so it may be forked while other threads run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

namespace vektest {

class ListenerAsUser {
public:
    enum class Accepts { kAtOnce, kWhenAllowed };

    // Forks; waits at most 10 s for the child to listen.
    ListenerAsUser(uid_t uid, uint16_t port, Accepts accepts, bool closesListenerOnAccept = false);
    ~ListenerAsUser();  // kills and reaps the child
    ListenerAsUser(const ListenerAsUser&) = delete;
    ListenerAsUser& operator=(const ListenerAsUser&) = delete;

    // True when the child switched user and listens.
    bool ready() const { return ready_; }
    // Lets a kWhenAllowed child accept.
    void allowAccept();
    // True once the child has accepted (and closed its listener when it was to).
    bool waitAccepted(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The bytes the accepted connection brought before its client closed it; -1 when no
    // connection was accepted and read to its end within `timeout`.
    long long bytesReceived(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int commands_ = -1;  // test -> child: one byte allows the accept
    int reports_ = -1;   // child -> test: 'L' listening, 'A' accepted, then the byte count
    bool ready_ = false;
    bool accepted_ = false;
};

}  // namespace vektest
