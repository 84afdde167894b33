// A mutex that no fork copies while a thread holds it: every one in the process is
// taken before a fork and released after it on both sides. In the child, `inChild`
// (when given) runs first, under the lock, to drop what the child must not keep.
// Lockable, for std::lock_guard and std::unique_lock.
//
// A fork takes them in the order they were made, so a thread holding one takes no other
// (nor makes or destroys one) while it holds it. One that is never destroyed (see
// NoDestructor) stays listed without any memory of its own: the list runs through them.
#pragma once

#include <functional>
#include <mutex>

namespace PosixKit {

class ForkHeldMutex {
public:
    explicit ForkHeldMutex(std::function<void()> inChild = nullptr);
    ~ForkHeldMutex();
    ForkHeldMutex(const ForkHeldMutex&) = delete;
    ForkHeldMutex& operator=(const ForkHeldMutex&) = delete;

    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();

    std::mutex mutex_;
    const std::function<void()> inChild_;
    // Neighbours in the list of every such mutex, under the list's lock.
    ForkHeldMutex* previous_ = nullptr;
    ForkHeldMutex* next_ = nullptr;
};

}  // namespace PosixKit
