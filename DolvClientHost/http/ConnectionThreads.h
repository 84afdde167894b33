// The threads a per-user service accepts and serves its connections on. The thread that
// accepts a connection serves it itself and then accepts the next, so one-after-another
// requests wake one thread each, and always the same one, warm on its CPU (on a busy
// machine every wake can cost a wait for a CPU). When a connection keeps its thread
// longer than `takeOver`, a spare thread starts accepting in its place, so a slow
// client or a slow handshake holds only its own thread; a thread that ends its
// connection while another accepts becomes a spare. At most `maxThreads` run, and with
// all of them busy connections wait in the listener's backlog. A spare that waits
// `idleLimit` ends, as does a thread that accepts nothing for that long while another
// accepts; the one that called Run stays.
#pragma once

#include "PosixKit/Handles.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class ConnectionThreads {
public:
    // serve(fd) owns the connection: it closes it.
    using Serve = std::function<void(int fd)>;

    ConnectionThreads(int listener, Serve serve, int maxThreads, std::chrono::milliseconds idleLimit,
                      std::chrono::microseconds takeOver = std::chrono::milliseconds(2));
    // Stops.
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Accepts and serves on the calling thread, and on the threads it starts, until Stop.
    void Run();
    // The listener stops accepting, waiting threads end and busy ones once their
    // connection is served; returns when all have ended, Run's thread included.
    void Stop();

private:
    static void* ThreadMain(void* self);
    // Accepts and serves, or waits as a spare, until stopped or no longer needed.
    void Work(bool stays, bool accepting);
    // Waits for the take-over timer; true when this thread is to accept now, false when
    // it is to end.
    bool WaitAsSpare(bool stays);
    // Under the lock: the take-over timer runs from now (or stops), and a spare exists
    // to answer it.
    void ArmTakeOverLocked(bool armed);
    void StartSpareLocked();

    const int listener_;
    const Serve serve_;
    const int maxThreads_;
    const std::chrono::milliseconds idleLimit_;
    const std::chrono::microseconds takeOver_;
    PosixKit::UniqueFd timer_;  // fires once nobody has accepted for takeOver_
    std::mutex mutex_;          // guards the state below
    std::condition_variable threadEnded_;
    int threads_ = 0;    // threads alive, Run's included
    int accepting_ = 0;  // threads in (or on their way to) accept
    int spares_ = 0;     // threads waiting for the timer
    bool stopping_ = false;
};
