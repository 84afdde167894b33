// An exclusive flock(2) on a lock file for the object's life, shared between
// processes; threads of one process exclude each other too, since each lock opens
// its own descriptor. The lock file is never opened through a link (a dangling one
// would create its target) and only when regular (a FIFO would block the open).
//
// A forked child holds none of the process's locks: the lock belongs to the open file
// that the child's copy of the descriptor shares, so the child closes its copies of
// every lock's descriptor at once, without unlocking, and the parent keeps its locks.
#pragma once

#include <sys/types.h>
#include <string>

namespace PosixKit {

class FileLock {
public:
    // Creates the lock file with `mode` (under the umask) when it is missing; waits for the
    // lock. Not Locked() when the file cannot be opened or is a link or no regular file.
    explicit FileLock(const std::string& path, mode_t mode = 0600);
    // Unlocks, then closes: a copy of the descriptor that no fork handler closed (a
    // posix_spawn child before its exec) would keep the lock until it closes too.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Locked() const { return fd_ >= 0; }

private:
    struct OpenLocks;
    static OpenLocks& Open();
    void Close();

    int fd_ = -1;  // in a forked child, closed and cleared by the fork
};

}  // namespace PosixKit
