// An exclusive flock(2) on a lock file for the object's life, shared between
// processes; threads of one process exclude each other too, since each lock opens
// its own descriptor.
#pragma once

#include "PosixKit/Handles.h"

#include <sys/types.h>
#include <string>

namespace PosixKit {

class FileLock {
public:
    // Creates the lock file with `mode` (under the umask) when it is missing; waits for the lock.
    explicit FileLock(const std::string& path, mode_t mode = 0600);
    bool Locked() const { return fd_.Valid(); }

private:
    UniqueFd fd_;  // closing it releases the lock
};

}  // namespace PosixKit
