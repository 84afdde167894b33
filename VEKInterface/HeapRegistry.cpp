#include "HeapRegistry.h"

#include <pthread.h>

#include <mutex>
#include <unordered_map>

namespace vek {
namespace {

// Below the base library, so the standard guard rather than CVekLockGuard.
std::mutex g_lock;  // guards table()

std::unordered_map<const void*, size_t>& table() {
    // Leaked on purpose: blocks may be freed by threads still running at exit.
    static auto* blocks = new std::unordered_map<const void*, size_t>(1024);
    return *blocks;
}

// A child forked while another thread held the lock must not inherit it taken.
void lockForFork() { g_lock.lock(); }
void unlockAfterFork() { g_lock.unlock(); }

}  // namespace

HeapRegistry::HeapRegistry() {
    table();
    pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
}

HeapRegistry& HeapRegistry::instance() {
    static auto* registry = new HeapRegistry();
    return *registry;
}

void HeapRegistry::insert(void* ptr, size_t length) {
    std::lock_guard<std::mutex> guard(g_lock);
    table()[ptr] = length;
}

size_t HeapRegistry::search(const void* ptr) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& blocks = table();
    auto it = blocks.find(ptr);
    return it == blocks.end() ? 0 : it->second;
}

void HeapRegistry::erase(const void* ptr) {
    std::lock_guard<std::mutex> guard(g_lock);
    table().erase(ptr);
}

}  // namespace vek
