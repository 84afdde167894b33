/*
 * Unshares namespaces, falling back to a new user namespace in which the caller's effective uid
 * and gid map to 0 when a plain unshare is refused.
 */
#include "PrivateNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vektest {
namespace {

bool writeProcFile(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace

bool unshareAsRoot(int flags, std::string* why) {
    if (unshare(flags) == 0) return true;
    // Not root: a user namespace grants the right inside it.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | flags) != 0) {
        if (why) *why = std::string("unshare: ") + strerror(errno);
        return false;
    }
    // setgroups must be denied before an unprivileged process may write gid_map. Each map "0 <id>
    // 1" maps exactly one id: 0 inside to the caller's id outside.
    writeProcFile("/proc/self/setgroups", "deny");
    writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return true;
}

}  // namespace vektest
