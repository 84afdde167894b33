#include "PrivateTmp.h"

#include "PrivateNamespace.h"
#include "PrivatePaths.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vektest {
namespace {

// The folder directly under /tmp that holds `path`, or "" when it is elsewhere.
std::string TopUnderTmp(const std::string& path) {
    const std::string tmp = "/tmp/";
    if (path.compare(0, tmp.size(), tmp) != 0) return "";
    return path.substr(0, path.find('/', tmp.size()));
}

// A checkout, build tree or private-paths directory under /tmp stays reachable inside the
// private /tmp: its folder is held open before the tmpfs hides it and bound back at the
// same place afterwards.
struct KeptFolder {
    std::string path;
    int fd;
};

std::vector<KeptFolder> HoldTreesUnderTmp() {
    std::vector<KeptFolder> kept;
    for (const std::string& top : treesKeptInPrivateTmp()) {
        const int fd = open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) kept.push_back({top, fd});
    }
    return kept;
}

bool BindBack(const std::vector<KeptFolder>& kept, std::string* why) {
    bool ok = true;
    for (const KeptFolder& folder : kept) {
        const std::string source = "/proc/self/fd/" + std::to_string(folder.fd);
        if (ok && (mkdir(folder.path.c_str(), 0755) != 0 ||
                   mount(source.c_str(), folder.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)) {
            if (why) *why = "bind " + folder.path + ": " + strerror(errno);
            ok = false;
        }
        close(folder.fd);
    }
    return ok;
}

}  // namespace

std::vector<std::string> treesKeptInPrivateTmp() {
    std::vector<std::string> tops;
    for (const std::string& path : {std::string(VEK_SOURCE_DIR), std::string(VEK_TEST_BIN_DIR), privatePathsDir()}) {
        const std::string top = TopUnderTmp(path);
        if (!top.empty() && std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    return tops;
}

bool mountFreshTmp(std::string* why) {
    const std::vector<KeptFolder> kept = HoldTreesUnderTmp();
    if (mount("vektest-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        if (why) *why = std::string("mount: ") + strerror(errno);
        for (const KeptFolder& folder : kept) close(folder.fd);
        return false;
    }
    return BindBack(kept, why);
}

bool enterPrivateTmp(std::string* why) {
    if (!unshareAsRoot(CLONE_NEWNS, why)) return false;
    // Mounts made from here on stay in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (why) *why = std::string("mount: ") + strerror(errno);
        return false;
    }
    return mountFreshTmp(why);
}

}  // namespace vektest
