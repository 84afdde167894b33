#include "VekAppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace VekAppendFile {

FILE* Open(const char* path, bool* created) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    // O_NONBLOCK until the file is known to be regular: a FIFO planted at the path
    // must not block the open or any later write.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // Exclusive creation first, so exactly one opener learns that it made the file
    // (it alone writes a byte-order mark) even when processes race.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path, flags | O_CREAT | O_EXCL, 0666);
        bool isNew = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = open(path, flags);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed between the two opens
            return nullptr;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            close(fd);
            errno = ELOOP;  // refused like a planted symbolic link
            return nullptr;
        }
        FILE* stream = fdopen(fd, "a+");
        if (!stream) {
            int saved = errno;
            close(fd);
            errno = saved;
            return nullptr;
        }
        setvbuf(stream, nullptr, _IONBF, 0);
        if (created) *created = isNew;
        return stream;
    }
    errno = ENOENT;
    return nullptr;
}

}  // namespace VekAppendFile
