/*
 * Overwrites a file in place under an exclusive flock. It truncates, writes and syncs the file
 * before unlocking it, so other flock users never see it half written.
 */
#include "PosixKit/LockedRewrite.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"
#include "PosixKit/WholeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace PosixKit {

namespace {

bool Flock(int fd, int operation) {
    while (flock(fd, operation) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

RewriteResult RewriteLocked(const std::string& path, const std::string& content, mode_t mode) {
    UniqueFd fd(OpenRegularFile(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, mode));
    if (!fd.Valid()) return RewriteResult::kOpenFailed;
    // The lock comes before the truncation, so no locked reader sees the file empty.
    if (!Flock(fd.Get(), LOCK_EX)) return RewriteResult::kLockFailed;
    const bool written = ftruncate(fd.Get(), 0) == 0 && WriteAll(fd.Get(), content) && fsync(fd.Get()) == 0;
    Flock(fd.Get(), LOCK_UN);
    // A close error counts as a write failure too.
    if (!fd.CloseChecked() || !written) return RewriteResult::kWriteFailed;
    return RewriteResult::kWritten;
}

}  // namespace PosixKit
