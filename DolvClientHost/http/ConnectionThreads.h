// The threads a per-user service serves its connections on: each connection runs on a
// detached thread of its own, at most a fixed number at once. A thread whose connection
// has ended waits a while for the next one before it ends, so a page's next request is
// taken by a thread that is woken, not by one that must first be started (on a busy
// machine a new thread can wait milliseconds for its first turn on a CPU).
// Reserve, Cancel and Run are called by one accepting thread; the destructor ends the
// idle threads and waits for the busy ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

class ConnectionThreads {
public:
    ConnectionThreads(int maxBusy, std::chrono::milliseconds idleLimit) : maxBusy_(maxBusy), idleLimit_(idleLimit) {}
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Room for one more connection: waits while `maxBusy` are reserved or being served.
    void Reserve();
    // Gives back a reservation that no connection used.
    void Cancel();
    // Runs entry(arg) under the reservation, on an idle thread or on a new detached one;
    // the reservation is given back when entry returns. False when no thread could be
    // started: entry has not run and the reservation is given back.
    bool Run(void* (*entry)(void*), void* arg);

private:
    struct Job {
        void* (*entry)(void*);
        void* arg;
    };
    struct Start {
        ConnectionThreads* threads;
        Job first;
    };
    static void* ThreadMain(void* start);
    // Runs `job`, then every job handed to this thread while it waits idle.
    void Serve(Job job);

    const int maxBusy_;
    const std::chrono::milliseconds idleLimit_;
    std::mutex mutex_;  // guards the state below
    std::condition_variable roomFreed_;
    std::condition_variable jobQueued_;
    std::condition_variable threadEnded_;
    std::deque<Job> queued_;  // jobs handed to idle threads, not yet taken
    int busy_ = 0;            // reservations, running jobs included
    int idle_ = 0;            // threads waiting for a job
    int threads_ = 0;         // threads alive
    bool ending_ = false;     // the destructor runs: idle threads end
};
