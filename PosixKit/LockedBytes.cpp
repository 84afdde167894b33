#include "PosixKit/LockedBytes.h"

#include "PosixKit/Secret.h"

#include <sys/mman.h>
#include <unistd.h>

namespace PosixKit {

LockedBytes::LockedBytes(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = (size + page - 1) / page * page;
    if (size == 0 || mapped < size) return;
    void* pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    pages_ = pages;
    mapped_ = mapped;
    size_ = size;
    // Locked before anything is written, so no byte of the secret ever reaches swap.
    // mlock2 is mlock without flags; the sanitizers replace mlock by a call that locks
    // nothing, and the pages must be locked in every build.
    if (mlock2(pages_, mapped_, 0) != 0 || madvise(pages_, mapped_, MADV_DONTDUMP) != 0 ||
        madvise(pages_, mapped_, MADV_WIPEONFORK) != 0)
        Release();
}

LockedBytes::~LockedBytes() { Release(); }

void LockedBytes::Release() {
    if (!pages_) return;
    Wipe(pages_, mapped_);
    munmap(pages_, mapped_);
    pages_ = nullptr;
    mapped_ = size_ = 0;
}

}  // namespace PosixKit
