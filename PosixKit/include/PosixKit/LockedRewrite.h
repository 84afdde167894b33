// Rewriting a small file that another process reads under an exclusive flock(2) on
// the file itself: the file is emptied and written only while the lock is held, and
// synced before the lock goes, so a reader that locks too sees the old or the new
// content, never an empty or mixed one.
#pragma once

#include <sys/types.h>
#include <string>

namespace PosixKit {

enum class RewriteResult {
    kWritten,
    kOpenFailed,   // cannot be opened or created, is a link or no regular file: untouched
    kLockFailed,   // the lock was refused: untouched
    kWriteFailed,  // emptying, writing or syncing failed under the lock
};

// Opens `path` for writing without truncating it (created with `mode` under the umask,
// never through a link), waits for the exclusive lock, then truncates, writes
// `content` whole and syncs.
RewriteResult RewriteLocked(const std::string& path, const std::string& content, mode_t mode);

}  // namespace PosixKit
