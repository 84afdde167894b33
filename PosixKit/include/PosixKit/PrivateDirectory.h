// A directory whose files only our user can change: who else may write it, or any
// directory above it, may delete or replace what we keep there (a key, an identity).
#pragma once

#include <sys/types.h>
#include <string>

namespace PosixKit {

enum class DirectoryFault {
    kNone,
    kUnreadable,        // its status cannot be read (`error` says why)
    kNotADirectory,     // a symbolic link, or no directory
    kForeignOwner,      // neither the effective user nor root owns `dir`
    kWritableByOthers,  // group or others may write it
};

struct DirectoryCheck {
    DirectoryFault fault = DirectoryFault::kNone;
    std::string path;       // the directory at fault: the one checked, or one above it
    bool isParent = false;  // `path` is a directory above the one checked
    int error = 0;          // errno for kUnreadable
};

// Makes `dir` with exactly `mode` when it is missing, and its missing parents with 0755
// under the umask. False (errno set) when it cannot be made; an existing entry, even a
// link or a file, is left as it is for CheckPrivateDirectory to judge.
bool MakeDirectories(const std::string& dir, mode_t mode);

// `dir` itself must be a directory, not a symbolic link, owned by the effective user or
// root and writable by neither group nor others. Every directory above it (links
// resolved) that group or others may write must carry the sticky bit (as /tmp does), so
// that they cannot move `dir` away or put another in its place. Who owns a directory
// above is left alone: a checkout in a user's home may serve a host run by root. The
// first fault found, from `dir` upwards.
DirectoryCheck CheckPrivateDirectory(const std::string& dir);

}  // namespace PosixKit
