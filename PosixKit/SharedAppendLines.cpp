#include "PosixKit/SharedAppendLines.h"

#include "PosixKit/SharedOpen.h"
#include "PosixKit/WholeFile.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace PosixKit {

namespace {

// Every kept file's lock is taken before a fork and released on both sides, so a child
// never inherits one a thread of its parent held.
std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::mutex*>& Registry() {
    static std::vector<std::mutex*> locks;
    return locks;
}

void LockAll() {
    RegistryLock().lock();
    for (std::mutex* lock : Registry()) lock->lock();
}

void UnlockAll() {
    for (std::mutex* lock : Registry()) lock->unlock();
    RegistryLock().unlock();
}

}  // namespace

SharedAppendLines::SharedAppendLines(mode_t mode) : mode_(mode) {
    static const bool registered = pthread_atfork(LockAll, UnlockAll, UnlockAll) == 0;
    (void)registered;
    std::lock_guard<std::mutex> lock(RegistryLock());
    Registry().push_back(&mutex_);
}

SharedAppendLines::~SharedAppendLines() {
    std::lock_guard<std::mutex> lock(RegistryLock());
    std::vector<std::mutex*>& locks = Registry();
    locks.erase(std::remove(locks.begin(), locks.end(), &mutex_), locks.end());
}

bool SharedAppendLines::Append(const std::string& path, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat named;
    const bool kept = fd_.Valid() && path == path_ && NamesFile(path.c_str(), opened_, &named) && named.st_nlink == 1;
    if (!kept) {
        fd_.Reset(OpenSharedAppend(path.c_str(), nullptr, mode_));
        path_ = path;
        if (!fd_.Valid() || fstat(fd_.Get(), &opened_) != 0) {
            fd_.Reset();
            return false;
        }
    }
    // One write per line keeps concurrent writers' lines whole.
    return WriteAll(fd_.Get(), line + "\n");
}

}  // namespace PosixKit
