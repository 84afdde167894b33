#include "HeapRegistry.h"
#include "VekLockGuard.h"

#include <pthread.h>

#include <unordered_map>

namespace vek {
namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;  // guards table()

std::unordered_map<const void*, size_t>& table() {
    // Leaked on purpose: blocks may be freed by threads still running at exit.
    static auto* blocks = new std::unordered_map<const void*, size_t>(1024);
    return *blocks;
}

// A child forked while another thread held the lock must not inherit it taken.
void lockForFork() { pthread_mutex_lock(&g_lock); }
void unlockAfterFork() { pthread_mutex_unlock(&g_lock); }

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
    CVekLockGuard guard(g_lock);
    table()[ptr] = length;
}

size_t HeapRegistry::search(const void* ptr) {
    CVekLockGuard guard(g_lock);
    auto& blocks = table();
    auto it = blocks.find(ptr);
    return it == blocks.end() ? 0 : it->second;
}

void HeapRegistry::erase(const void* ptr) {
    CVekLockGuard guard(g_lock);
    table().erase(ptr);
}

}  // namespace vek
