#include "AcceptConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr useconds_t kDescriptorBackOff = 100 * 1000;

}  // namespace

int AcceptConnection(int listener) {
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        const int error = errno;
        if (error == EINTR) continue;
        // Out of descriptors: let connections end before the next try instead of spinning.
        if (error == EMFILE || error == ENFILE) usleep(kDescriptorBackOff);
        errno = error;
        return -1;
    }
}
