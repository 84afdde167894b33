#include "PosixKit/ForkHeldMutex.h"

#include <pthread.h>

#include <set>
#include <utility>

namespace PosixKit {

namespace {

// Every such mutex of the process. Made before the first one, so it outlives them all.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::set<ForkHeldMutex*>& Registry() {
    static std::set<ForkHeldMutex*> mutexes;
    return mutexes;
}

}  // namespace

ForkHeldMutex::ForkHeldMutex(std::function<void()> inChild) : inChild_(std::move(inChild)) {
    static std::once_flag handlers;
    std::call_once(handlers, [] { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); });
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().insert(this);
}

ForkHeldMutex::~ForkHeldMutex() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().erase(this);
}

void ForkHeldMutex::BeforeFork() {
    RegistryLock().lock();
    for (ForkHeldMutex* held : Registry()) held->mutex_.lock();
}

void ForkHeldMutex::AfterForkInParent() {
    for (ForkHeldMutex* held : Registry()) held->mutex_.unlock();
    RegistryLock().unlock();
}

void ForkHeldMutex::AfterForkInChild() {
    for (ForkHeldMutex* held : Registry()) {
        if (held->inChild_) held->inChild_();
        held->mutex_.unlock();
    }
    RegistryLock().unlock();
}

}  // namespace PosixKit
