// An exclusive flock(2) on a lock file for the object's life, shared between
// processes; threads of one process exclude each other too, since each lock opens
// its own descriptor. The lock file is never opened through a link (a dangling one
// would create its target) and only when regular (a FIFO would block the open).
#pragma once

#include "PosixKit/Handles.h"

#include <sys/types.h>
#include <string>

namespace PosixKit {

class FileLock {
public:
    // Creates the lock file with `mode` (under the umask) when it is missing; waits for the
    // lock. Not Locked() when the file cannot be opened or is a link or no regular file.
    explicit FileLock(const std::string& path, mode_t mode = 0600);
    bool Locked() const { return fd_.Valid(); }

private:
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace PosixKit
