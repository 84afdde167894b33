#include "PrivateTmp.h"

#include "PrivateNamespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace vektest {

bool enterPrivateTmp(std::string* why) {
    if (!unshareAsRoot(CLONE_NEWNS, why)) return false;
    // Mounts made from here on stay in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("vektest-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        if (why) *why = std::string("mount: ") + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vektest
