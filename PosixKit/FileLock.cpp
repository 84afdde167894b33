#include "PosixKit/FileLock.h"

#include "PosixKit/SharedOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <cerrno>

namespace PosixKit {

FileLock::FileLock(const std::string& path, mode_t mode)
    : fd_(OpenRegularFile(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, mode)) {
    if (!fd_.Valid()) return;
    while (flock(fd_.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            fd_.Reset();
            return;
        }
    }
}

}  // namespace PosixKit
