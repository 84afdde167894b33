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
    if (changesFile && inWorldWritableDirectory(path)) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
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
