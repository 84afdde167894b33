/*
 * Creates directory paths and checks that a directory is private. The directory must be owned by
 * the effective user or root and be writable by neither group nor others. Every directory above
 * its resolved path must be either not writable by them or sticky. A check returns the first
 * fault, with its path, whether that path is an ancestor, and errno where a call failed.
 */
#include "PosixKit/PrivateDirectory.h"

#include "PosixKit/Handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace PosixKit {
namespace {

bool OwnedByUsOrRoot(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

DirectoryCheck Fault(DirectoryFault fault, const std::string& path, bool isParent, int error = 0) {
    DirectoryCheck check;
    check.fault = fault;
    check.path = path;
    check.isParent = isParent;
    check.error = error;
    return check;
}

// "a/b/" names the directory a link "b" points to; "a/b" names the link.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// `path` with every link resolved; "" (errno set) when that fails.
std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool MakeDirectories(const std::string& dir, mode_t mode) {
    struct stat st;
    // Anything already at dir, even a file or link, counts as success; judging it is left to
    // CheckPrivateDirectory.
    if (lstat(dir.c_str(), &st) == 0) return true;
    // Each ancestor prefix is tried in turn; for "/a/b/c" that is "/a" and then "/a/b". Their
    // failures are ignored and surface through the final mkdir.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        mkdir(dir.substr(0, slash).c_str(), 0755);
    }
    if (mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;  // another process made it meanwhile
    // The umask may have taken bits away. Never through a link someone put in its place.
    const UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.Valid() && fchmod(fd.Get(), mode) == 0;
}

DirectoryCheck CheckPrivateDirectory(const std::string& dir) {
    const std::string path = WithoutTrailingSlashes(dir);
    struct stat st;
    // lstat judges a link itself, so a link is refused as not a directory.
    if (lstat(path.c_str(), &st) != 0) return Fault(DirectoryFault::kUnreadable, path, false, errno);
    if (!S_ISDIR(st.st_mode)) return Fault(DirectoryFault::kNotADirectory, path, false);
    if (!OwnedByUsOrRoot(st)) return Fault(DirectoryFault::kForeignOwner, path, false);
    if (WritableByOthers(st)) return Fault(DirectoryFault::kWritableByOthers, path, false);

    // Ancestors are walked on the resolved path, so links along the way count where they lead. For
    // "/home/u/d" the walk checks "/home/u", then "/home", then "/".
    std::string above = RealPath(path);
    if (above.empty()) return Fault(DirectoryFault::kUnreadable, path, false, errno);
    while (above != "/") {
        const size_t slash = above.rfind('/');
        above = slash == 0 ? std::string("/") : above.substr(0, slash);
        if (lstat(above.c_str(), &st) != 0) return Fault(DirectoryFault::kUnreadable, above, true, errno);
        // A writable ancestor passes only with the sticky bit, as /tmp has, because then others
        // cannot rename or remove our entry.
        if (WritableByOthers(st) && !(st.st_mode & S_ISVTX)) {
            return Fault(DirectoryFault::kWritableByOthers, above, true);
        }
    }
    return DirectoryCheck();
}

}  // namespace PosixKit
