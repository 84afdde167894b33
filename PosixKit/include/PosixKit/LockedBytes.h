// Secret bytes kept for a while (keys between signatures): a block of whole pages of
// its own, locked in memory so it is never swapped out, left out of core dumps and
// read as zeros by a forked child. Zeroed and unmapped when it goes. One thread
// writes it while it is being filled; afterwards any thread may read it.
#pragma once

#include <cstddef>

namespace PosixKit {

class LockedBytes {
public:
    // `size` zero bytes. Not Valid() when the pages cannot be mapped, locked or advised
    // (a limit on locked memory, say): the caller then keeps nothing.
    explicit LockedBytes(size_t size);
    ~LockedBytes();
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    bool Valid() const { return pages_ != nullptr; }
    unsigned char* Data() { return static_cast<unsigned char*>(pages_); }
    const unsigned char* Data() const { return static_cast<const unsigned char*>(pages_); }
    size_t Size() const { return size_; }

private:
    void Release();

    void* pages_ = nullptr;
    size_t mapped_ = 0;
    size_t size_ = 0;
};

}  // namespace PosixKit
