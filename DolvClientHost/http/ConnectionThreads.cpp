/*
 * Runs a per-user service's accept-and-serve threads, coordinated through one mutex, three
 * counters and a timerfd. Work loops on accept and hands each connection to serve_ on the same
 * thread. When the last accepting thread takes a connection it arms the take-over timer and makes
 * sure a spare exists. A spare that reads the firing while nobody accepts starts accepting. A
 * thread that finishes serving while another accepts turns spare, and spares and surplus idle
 * acceptors end after idleLimit_.
 */
#include "ConnectionThreads.h"

#include "AcceptConnection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace {

// Splits the span into whole seconds and leftover microseconds; 2500 ms arrives as 2500000 µs and
// becomes {2, 500000}.
timeval AsTimeval(std::chrono::microseconds span) {
    return {static_cast<time_t>(span.count() / 1000000), static_cast<suseconds_t>(span.count() % 1000000)};
}

}  // namespace

ConnectionThreads::ConnectionThreads(int listener, Serve serve, int maxThreads, std::chrono::milliseconds idleLimit,
                                     std::chrono::microseconds takeOver)
    : listener_(listener),
      serve_(std::move(serve)),
      maxThreads_(maxThreads),
      idleLimit_(idleLimit),
      takeOver_(takeOver),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    // accept gives up after the idle limit, so a thread no longer needed can end.
    const timeval limit = AsTimeval(idleLimit);
    // With this receive time-out accept fails with EAGAIN after idleLimit, which is how Work
    // notices an idle thread; the result is not checked.
    setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

ConnectionThreads::~ConnectionThreads() { Stop(); }

void ConnectionThreads::Run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Run after Stop returns at once without serving.
        if (stopping_) return;
        ++threads_;
        ++accepting_;
    }
    // Run's thread stays (never ends for idleness) and starts in accept; it was counted as alive
    // and accepting above.
    Work(true, true);
}

void ConnectionThreads::Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stopping_) {
        stopping_ = true;
        // Wakes every thread blocked in accept (it fails from now on) and every spare.
        shutdown(listener_, SHUT_RDWR);
        // A 1 ns expiry makes the timer readable at once, so every spare's poll returns and it
        // sees stopping_.
        const itimerspec now{{0, 0}, {0, 1}};
        timerfd_settime(timer_.Get(), 0, &now, nullptr);
    }
    // Waits for every thread, Run's included, to pass its final decrement of threads_.
    threadEnded_.wait(lock, [this] { return threads_ == 0; });
}

void* ConnectionThreads::ThreadMain(void* self) {
    static_cast<ConnectionThreads*>(self)->Work(false, false);
    return nullptr;
}

void ConnectionThreads::ArmTakeOverLocked(bool armed) {
    itimerspec when{};
    if (armed) {
        // Microseconds to a timespec: the default 2 ms is 2000 µs, giving {0 s, 2000000 ns}; a
        // zeroed itimerspec disarms the timer.
        when.it_value.tv_sec = static_cast<time_t>(takeOver_.count() / 1000000);
        when.it_value.tv_nsec = static_cast<long>(takeOver_.count() % 1000000) * 1000;
        // Only when no spare waits; StartSpareLocked may still start none at maxThreads_.
        if (spares_ == 0) StartSpareLocked();
    }
    timerfd_settime(timer_.Get(), 0, &when, nullptr);
}

void ConnectionThreads::StartSpareLocked() {
    if (threads_ >= maxThreads_) return;
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // If thread creation fails the counts stay as they were and no spare answers the timer.
    if (pthread_create(&thread, &detached, ThreadMain, this) == 0) {
        ++threads_;
        ++spares_;
    }
    pthread_attr_destroy(&detached);
}

bool ConnectionThreads::WaitAsSpare(bool stays) {
    for (;;) {
        pollfd timer{timer_.Get(), POLLIN, 0};
        // Times out after idleLimit_ ms (ready 0); a failed poll (ready < 0) neither ends nor
        // takes over, so it loops.
        const int ready = poll(&timer, 1, static_cast<int>(idleLimit_.count()));
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t expirations = 0;
        const bool ending = stopping_ || (ready == 0 && !stays);
        // One spare takes each firing; the others find it read and wait on.
        const bool takesOver = !ending && ready > 0 &&
                               read(timer_.Get(), &expirations, sizeof expirations) == sizeof expirations &&
                               accepting_ == 0;
        if (ending || takesOver) {
            --spares_;
            if (takesOver) ++accepting_;
            return takesOver;
        }
    }
}

void ConnectionThreads::Work(bool stays, bool accepting) {
    // The lock is taken only around counter updates, never across accept or serve_.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    for (;;) {
        if (!accepting) {
            if (!WaitAsSpare(stays)) {
                lock.lock();
                break;
            }
            accepting = true;
        }
        const int fd = AcceptConnection(listener_);
        // errno is saved before any other call can overwrite it.
        const int error = errno;
        lock.lock();
        if (stopping_) {
            // A connection accepted in the race with Stop is closed unserved.
            if (fd >= 0) close(fd);
            --accepting_;
            break;
        }
        if (fd < 0) {
            const bool idle = error == EAGAIN || error == EWOULDBLOCK;
            // An idle thread ends only when another keeps accepting and it is not Run's thread;
            // otherwise it tries again.
            if (idle && !stays && accepting_ > 1) {
                --accepting_;
                break;
            }
            lock.unlock();
            continue;
        }
        // The last accepting thread becomes busy: a spare takes over if this lasts.
        if (--accepting_ == 0) ArmTakeOverLocked(true);
        lock.unlock();
        // serve_ owns and closes fd, and runs without the lock.
        serve_(fd);
        lock.lock();
        // accepting_ was already decremented when the connection was taken, so nothing is left to
        // undo.
        if (stopping_) break;
        // Nobody took over: this thread stops the timer and accepts again; otherwise it joins the
        // spares.
        if (accepting_ == 0) {
            ArmTakeOverLocked(false);
            ++accepting_;
        } else {
            ++spares_;
            accepting = false;
        }
        lock.unlock();
    }
    // The lock is held here on every path out of the loop.
    --threads_;
    // Under the lock: Stop cannot get past its wait before this thread is done with it.
    threadEnded_.notify_all();
}
