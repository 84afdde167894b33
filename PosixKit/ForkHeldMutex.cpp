#include "PosixKit/ForkHeldMutex.h"

#include "PosixKit/NoDestructor.h"

#include <pthread.h>

#include <utility>

namespace PosixKit {

namespace {

// Every such mutex of the process, oldest first. Never destroyed: a mutex that is
// never destroyed either stays on it to the end.
struct Registry {
    std::mutex lock;  // guards the list, and is held across a fork
    ForkHeldMutex* first = nullptr;
    ForkHeldMutex* last = nullptr;
};

Registry& Mutexes() {
    static NoDestructor<Registry> registry;
    return *registry;
}

}  // namespace

ForkHeldMutex::ForkHeldMutex(std::function<void()> inChild) : inChild_(std::move(inChild)) {
    static std::once_flag handlers;
    std::call_once(handlers, [] { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); });
    Registry& registry = Mutexes();
    std::lock_guard<std::mutex> lock(registry.lock);
    previous_ = registry.last;
    (previous_ ? previous_->next_ : registry.first) = this;
    registry.last = this;
}

ForkHeldMutex::~ForkHeldMutex() {
    Registry& registry = Mutexes();
    std::lock_guard<std::mutex> lock(registry.lock);
    (previous_ ? previous_->next_ : registry.first) = next_;
    (next_ ? next_->previous_ : registry.last) = previous_;
}

void ForkHeldMutex::BeforeFork() {
    Mutexes().lock.lock();
    for (ForkHeldMutex* held = Mutexes().first; held; held = held->next_) held->mutex_.lock();
}

void ForkHeldMutex::AfterForkInParent() {
    for (ForkHeldMutex* held = Mutexes().first; held; held = held->next_) held->mutex_.unlock();
    Mutexes().lock.unlock();
}

void ForkHeldMutex::AfterForkInChild() {
    for (ForkHeldMutex* held = Mutexes().first; held; held = held->next_) {
        if (held->inChild_) held->inChild_();
        held->mutex_.unlock();
    }
    Mutexes().lock.unlock();
}

}  // namespace PosixKit
