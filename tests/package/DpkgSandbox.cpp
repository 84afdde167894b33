#include "DpkgSandbox.h"

#include "PrivatePaths.h"
#include "PrivateTmp.h"

#include "PrivateNamespace.h"

#include <VekBuildConfig.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace vektest {
namespace {

constexpr const char* kScratch = "/run/vektest-dpkg";
constexpr const char* kWantsDir = "/etc/systemd/system/multi-user.target.wants";
constexpr const char* kOverlaid[] = {"/opt", "/usr/lib/systemd/system", "/etc", "/var/lib"};

std::string upperOf(const std::string& dir) { return std::string(kScratch) + "/overlay" + dir + "/upper"; }
std::string recorderDir() { return std::string(kScratch) + "/bin"; }
std::string callLog() { return std::string(kScratch) + "/systemctl.calls"; }

bool failed(const std::string& what, std::string* why) {
    if (why) *why = what + ": " + strerror(errno);
    return false;
}

bool mountTmpfs(const char* where, const char* mode, std::string* why) {
    if (mount("vektest-dpkg", where, "tmpfs", MS_NOSUID | MS_NODEV, mode) != 0)
        return failed(std::string("tmpfs on ") + where, why);
    return true;
}

}  // namespace

bool DpkgSandbox::enter(std::string* why) {
    if (geteuid() != 0) {
        if (why) *why = "dpkg needs root";
        return false;
    }
    if (!unshareAsRoot(CLONE_NEWNS, why)) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private /", why);
    if (!mountTmpfs("/run", "mode=0755", why)) return false;
    std::error_code ec;
    for (const char* dir : kOverlaid) {
        const std::string base = std::string(kScratch) + "/overlay" + dir;
        fs::create_directories(base + "/upper", ec);
        fs::create_directories(base + "/work", ec);
        const std::string options =
            "lowerdir=" + std::string(dir) + ",upperdir=" + base + "/upper,workdir=" + base + "/work";
        if (mount("overlay", dir, "overlay", 0, options.c_str()) != 0)
            return failed(std::string("overlay on ") + dir, why);
    }
    if (!mountTmpfs("/var/log", "mode=0755", why) || !vektest::mountFreshTmp(why)) return false;
    // The installed programs here find their files where the package puts them.
    useInstalledPaths();
    fs::create_directories(recorderDir(), ec);
    const std::string recorder = recorderDir() + "/systemctl";
    // Like systemd, "enable" links each unit into the target that wants it.
    const std::string wants = kWantsDir;
    writeFile(recorder,
              "#!/bin/sh\n"
              "echo \"$*\" >> " +
                  callLog() +
                  "\n"
                  "[ \"$1\" = enable ] || exit 0\n"
                  "shift\n"
                  "mkdir -p " +
                  wants +
                  "\n"
                  "for unit; do ln -sf /lib/systemd/system/$unit " +
                  wants + "/$unit; done\n");
    chmod(recorder.c_str(), 0755);
    return true;
}

std::vector<std::string> DpkgSandbox::environment() const {
    return {"PATH=" + recorderDir() + ":/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
            "DEBIAN_FRONTEND=noninteractive"};
}

ProcessResult DpkgSandbox::dpkg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/dpkg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, environment(), std::chrono::seconds(120));
}

void DpkgSandbox::setSystemdRunning(bool running) const {
    std::error_code ec;
    if (running) {
        fs::create_directories("/run/systemd/system", ec);
    } else {
        fs::remove_all("/run/systemd/system", ec);
    }
}

std::vector<std::string> DpkgSandbox::systemctlCalls() const {
    std::vector<std::string> calls;
    std::stringstream in(readFile(callLog()));
    std::string line;
    while (std::getline(in, line)) calls.push_back(line);
    return calls;
}

std::vector<std::string> DpkgSandbox::changedFiles() const {
    std::vector<std::string> changed;
    for (const char* dir : kOverlaid) {
        const std::string upper = upperOf(dir);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const fs::file_type type = it->symlink_status(ec).type();
            if (type == fs::file_type::directory) continue;
            const std::string path = std::string(dir) + "/" + fs::relative(it->path(), upper, ec).string();
            if (path.rfind("/var/lib/dpkg/", 0) == 0 && path.find(VEK_APP_ID) == std::string::npos) continue;
            // A removed file of the lower layer shows as a character device.
            changed.push_back(type == fs::file_type::character ? "deleted " + path : path);
        }
    }
    return changed;
}

}  // namespace vektest
