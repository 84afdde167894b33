#include "PosixKit/SharedOpen.h"

#include "PosixKit/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace PosixKit {

namespace {

std::string DirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
}

}  // namespace

bool InWorldWritableDirectory(const char* path) {
    struct stat st;
    return stat(DirectoryOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH);
}

int OpenRegularFile(const char* path, int flags, mode_t mode, struct stat* status) {
    // O_NONBLOCK keeps a FIFO from blocking the open itself; it is dropped again
    // once the file is known to be regular.
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fd;
    struct stat st;
    // F_SETFL sets only the status flags `flags` already gave the open, so the flags
    // need not be read back first.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
        close(fd);
        errno = ELOOP;  // refused like a planted symbolic link
        return -1;
    }
    if (status) *status = st;
    return fd;
}

int OpenFile(const char* path, int flags, mode_t mode) {
    const bool changesFile = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT);
    if (changesFile && InWorldWritableDirectory(path)) return OpenRegularFile(path, flags | O_NOFOLLOW, mode);
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// A second hard link lets whoever planted it have our lines written into a file of
// theirs, as a symbolic link would; as root, a file another user owns is theirs to
// point anywhere.
bool PlantedByAnother(const struct stat& st) {
    if (st.st_nlink > 1) return true;
    const uid_t me = geteuid();
    return me == 0 && st.st_uid != me;
}

// A new file at `path` holding `firstBytes`, made in one step: written unnamed, then
// linked at its name, which fails with EEXIST when another opener made it first. Where
// the file system has no unnamed files, it is created exclusively and then written.
int CreateHolding(const char* path, int flags, mode_t mode, std::string_view firstBytes, struct stat* st) {
    int fd;
    do {
        fd = open(DirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
        if (WriteAll(fd, firstBytes.data(), firstBytes.size()) && fcntl(fd, F_SETFL, O_APPEND) == 0 &&
            fstat(fd, st) == 0 && linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
            return fd;
        const int saved = errno;
        close(fd);
        errno = saved;
        if (saved == EEXIST) return -1;
    }
    fd = OpenRegularFile(path, flags | O_CREAT | O_EXCL, mode, st);
    if (fd >= 0 && !WriteAll(fd, firstBytes.data(), firstBytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int OpenSharedAppend(const char* path, bool* created, mode_t mode, std::string_view firstBytes) {
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW;
    // The file usually exists; when it does not, exclusive creation makes exactly one
    // of racing openers learn that it made the file.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat st;
        bool isNew = false;
        int fd = OpenRegularFile(path, flags, 0, &st);
        if (fd < 0 && errno == ENOENT) {
            fd = firstBytes.empty() ? OpenRegularFile(path, flags | O_CREAT | O_EXCL, mode, &st)
                                    : CreateHolding(path, flags, mode, firstBytes, &st);
            isNew = fd >= 0;
            if (fd < 0 && errno == EEXIST) continue;  // made between the two opens
        }
        if (fd < 0) return -1;
        if (PlantedByAnother(st)) {
            close(fd);
            errno = ELOOP;
            return -1;
        }
        if (created) *created = isNew;
        return fd;
    }
    errno = ENOENT;
    return -1;
}

bool NamesFile(const char* path, const struct stat& opened, struct stat* named) {
    struct stat found;
    if (lstat(path, &found) != 0) return false;
    if (named) *named = found;
    return found.st_dev == opened.st_dev && found.st_ino == opened.st_ino;
}

FILE* StreamFromFd(int fd, const char* streamMode) {
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, streamMode);
    if (!stream) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

FILE* OpenStream(const char* path, int flags, const char* streamMode) {
    return StreamFromFd(OpenFile(path, flags), streamMode);
}

}  // namespace PosixKit
