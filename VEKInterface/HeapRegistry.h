// The process-wide registry of live heap blocks and their sizes: a hash map under
// one mutex, so every lookup is O(1). Never destroyed (detached threads may still
// allocate at exit); the lock is made fork-safe with pthread_atfork.
#pragma once

#include <cstddef>

namespace vek {

class HeapRegistry {
public:
    static HeapRegistry& instance();

    // Records (ptr, length), replacing any stale record for the same address.
    void insert(void* ptr, size_t length);
    // The recorded length, 0 when the address is unknown.
    size_t search(const void* ptr);
    void erase(const void* ptr);

private:
    HeapRegistry();
};

}  // namespace vek
