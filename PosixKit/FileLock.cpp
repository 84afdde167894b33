#include "PosixKit/FileLock.h"

#include "PosixKit/ForkHeldMutex.h"
#include "PosixKit/NoDestructor.h"
#include "PosixKit/SharedOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace PosixKit {

// Every lock of the process with a descriptor open.
struct FileLock::OpenLocks {
    // Closing a copy in the child leaves the lock to the parent; unlocking it would take
    // the lock from the parent too.
    OpenLocks()
        : mutex([this] {
              for (FileLock* lock : locks) {
                  close(lock->fd_);
                  lock->fd_ = -1;
              }
              locks.clear();
          }) {}

    std::set<FileLock*> locks;
    ForkHeldMutex mutex;  // guards `locks`
};

FileLock::OpenLocks& FileLock::Open() {
    static NoDestructor<OpenLocks> open;
    return *open;
}

FileLock::FileLock(const std::string& path, mode_t mode) {
    OpenLocks& open = Open();
    {
        // Opened and listed in one step, so that no fork copies a descriptor the list misses.
        std::lock_guard<ForkHeldMutex> hold(open.mutex);
        fd_ = OpenRegularFile(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, mode);
        if (fd_ < 0) return;
        open.locks.insert(this);
    }
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            Close();
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    Close();
}

void FileLock::Close() {
    OpenLocks& open = Open();
    std::lock_guard<ForkHeldMutex> hold(open.mutex);
    open.locks.erase(this);
    close(fd_);
    fd_ = -1;
}

}  // namespace PosixKit
