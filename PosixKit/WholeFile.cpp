#include "PosixKit/WholeFile.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

namespace PosixKit {
namespace {

// Reads to the end; false (errno EFBIG) for a file larger than `maxSize` bytes, refused
// on its size before any read when it already is (`status` is the descriptor's stat),
// else once that many came. Nothing read stays in `content` after a failure.
bool ReadAll(const UniqueFd& fd, const struct stat& status, std::string& content, size_t maxSize) {
    content.clear();
    if (!fd.Valid()) return false;
    if (S_ISREG(status.st_mode) && static_cast<uintmax_t>(status.st_size) > maxSize) {
        errno = EFBIG;
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && static_cast<size_t>(n) > maxSize - content.size())) {
            const int error = n < 0 ? errno : EFBIG;
            content.clear();
            errno = error;
            return false;
        }
        if (n == 0) return true;
        content.append(chunk, static_cast<size_t>(n));
    }
}

// One loop for write(2) and send(2): `put` moves some bytes and returns their number.
template <typename Put>
bool PutAll(const void* data, size_t size, Put put) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = put(p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content) {
    const struct stat unbounded {};  // no limit, so no size to check first
    return ReadAll(UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)), unbounded, content, SIZE_MAX);
}

bool ReadRegularFile(const std::string& path, std::string& content, size_t maxSize) {
    struct stat status;
    const UniqueFd fd(OpenRegularFile(path.c_str(), O_RDONLY, 0, &status));
    return ReadAll(fd, status, content, maxSize);
}

bool ReadOwnRegularFile(const std::string& path, std::string& content, struct stat& status, size_t maxSize) {
    const UniqueFd fd(OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW, 0, &status));
    if (!fd.Valid()) return false;
    if (status.st_nlink > 1) {
        errno = ELOOP;  // refused like a symbolic link
        return false;
    }
    return ReadAll(fd, status, content, maxSize);
}

bool WriteAll(int fd, const void* data, size_t size) {
    return PutAll(data, size, [fd](const char* p, size_t n) { return write(fd, p, n); });
}

bool WriteAll(int fd, const std::string& content) { return WriteAll(fd, content.data(), content.size()); }

bool SendAll(int socket, const void* data, size_t size) {
    return PutAll(data, size, [socket](const char* p, size_t n) { return send(socket, p, n, MSG_NOSIGNAL); });
}

}  // namespace PosixKit
