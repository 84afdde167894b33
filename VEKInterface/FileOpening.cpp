// Descriptor-level opening rules shared by the file, profile and stream functions.
#include "FileOpening.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vek {

bool inWorldWritableDirectory(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string dir = !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH);
}

int openFile(const char* path, int flags, mode_t mode) {
    const bool changesFile = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT);
    // Where anyone may plant a link or a FIFO, follow no link and accept only a
    // regular file; O_NONBLOCK keeps a FIFO from blocking the open itself.
    const bool guarded = changesFile && inWorldWritableDirectory(path);
    const int openFlags = guarded ? flags | O_NOFOLLOW | O_NONBLOCK : flags;
    int fd;
    do {
        fd = open(path, openFlags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || !guarded) return fd;
    struct stat st;
    const int status = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fcntl(fd, F_GETFL) : -1;
    if (status < 0 || fcntl(fd, F_SETFL, (flags & O_NONBLOCK) ? status : status & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

FILE* openStream(const char* path, int flags, const char* streamMode) {
    const int fd = openFile(path, flags);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, streamMode);
    if (!stream) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

bool addExecuteBits(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && fchmod(fd, (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
}

}  // namespace vek
