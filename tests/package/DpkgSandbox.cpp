/*
 * Builds and runs a throwaway root filesystem view for dpkg tests, then reads back what dpkg and
 * the maintainer scripts did in it. enter must succeed first: it takes a private mount namespace,
 * lays a fresh tmpfs on /run (which holds the scratch tree), stacks overlays whose upper layers
 * live under that scratch tree, and writes the recording systemctl through the /usr overlay. The
 * other methods run programs in a fixed environment, adjust the sandbox (systemd marker,
 * policy-rc.d), or inspect state left in the scratch tree: the systemctl call log, the wants
 * links, and the overlays' upper layers.
 */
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

// Lies inside the tmpfs mounted on /run, so the overlay layers and the call log vanish with the
// namespace and start empty on each enter.
constexpr const char* kScratch = "/run/vektest-dpkg";
constexpr const char* kOverlaid[] = {"/opt", "/usr", "/etc", "/var/lib"};
constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kPolicy = "/usr/sbin/policy-rc.d";

// Must match the upperdir that enter builds from the same prefix, e.g. "/usr" gives
// "/run/vektest-dpkg/overlay/usr/upper".
std::string upperOf(const std::string& dir) { return std::string(kScratch) + "/overlay" + dir + "/upper"; }
std::string callLog() { return std::string(kScratch) + "/systemctl.calls"; }
std::string runningDir() { return std::string(kScratch) + "/running"; }

// Reads errno, so it must be called right after the failing call; returning false lets callers
// write "return failed(...)".
bool failed(const std::string& what, std::string* why) {
    if (why) *why = what + ": " + strerror(errno);
    return false;
}

// The source name is only a label in the mount table; nosuid and nodev keep setuid bits and device
// nodes on the tmpfs from taking effect.
bool mountTmpfs(const char* where, const char* mode, std::string* why) {
    if (mount("vektest-dpkg", where, "tmpfs", MS_NOSUID | MS_NODEV, mode) != 0)
        return failed(std::string("tmpfs on ") + where, why);
    return true;
}

// systemctl as the maintainer scripts and their helpers see it: it records every call
// and keeps what systemd would for the calls they make. "enable" and "preset" link a
// unit into the target that wants it and "disable" removes the link; "start" and
// "restart" mark it running, "stop" not ("try-restart" leaves that as it is);
// "is-enabled" and "is-active" answer from those.
std::string recorderScript() {
    // Example: "systemctl --no-reload enable a.service b.service" skips the option, takes "enable"
    // as the verb and links both units; is-enabled exits 1 at the first unlinked unit, is-active
    // exits 3 when the running marker is absent.
    const std::string wants = DpkgSandbox::kWantsDir;
    const std::string running = runningDir();
    return "#!/bin/sh\n"
           "echo \"$*\" >> " +
           callLog() +
           "\n"
           "verb=\n"
           "units=\n"
           "for arg; do\n"
           "    case \"$arg\" in\n"
           "    -*) ;;\n"
           "    *) if [ -z \"$verb\" ]; then verb=$arg; else units=\"$units $arg\"; fi ;;\n"
           "    esac\n"
           "done\n"
           "for unit in $units; do\n"
           "    case \"$verb\" in\n"
           "    enable | preset) mkdir -p " +
           wants + " && ln -sf /lib/systemd/system/$unit " + wants +
           "/$unit ;;\n"
           "    disable) rm -f " +
           wants +
           "/$unit ;;\n"
           "    start | restart) mkdir -p " +
           running + " && touch " + running +
           "/$unit ;;\n"
           "    stop) rm -f " +
           running +
           "/$unit ;;\n"
           "    is-enabled) if [ -L " +
           wants +
           "/$unit ]; then echo enabled; else echo disabled; exit 1; fi ;;\n"
           "    is-active) [ -e " +
           running +
           "/$unit ] || exit 3 ;;\n"
           "    esac\n"
           "done\n"
           "exit 0\n";
}

// The mode is set after writing, so the script is executable before any test or package runs it.
void writeProgram(const std::string& path, const std::string& text) {
    writeFile(path, text);
    chmod(path.c_str(), 0755);
}

}  // namespace

// Each step depends on the one before: without the private remount of /, the later mounts would
// propagate to the machine, and without the overlays the scripts written below would replace the
// machine's own files.
bool DpkgSandbox::enter(std::string* why) {
    if (geteuid() != 0) {
        if (why) *why = "dpkg needs root";
        return false;
    }
    if (!unshareAsRoot(CLONE_NEWNS, why)) return false;
    // MS_REC makes every existing submount private too, not only /.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private /", why);
    // Mounted before the loop because the overlay upper and work directories are created under
    // /run; an upper and its work directory must share one filesystem, which both being under the
    // same base guarantees.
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
    // The sandbox's own programs, whatever the machine has: the recorder in systemctl's
    // place (where the helpers look for it) and no policy-rc.d until a test sets one.
    writeProgram(kSystemctl, recorderScript());
    // Through the /usr overlay a removal only hides the machine's file (changedFiles skips this
    // path, as it does the recorder); a missing file sets ec and is not an error.
    fs::remove(kPolicy, ec);
    return true;
}

std::vector<std::string> DpkgSandbox::environment() const {
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "DEBIAN_FRONTEND=noninteractive"};
}

// The 120-second limit keeps a hung maintainer script from stalling the test run.
ProcessResult DpkgSandbox::dpkg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/dpkg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, environment(), std::chrono::seconds(120));
}

ProcessResult DpkgSandbox::systemctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{kSystemctl};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, environment());
}

// /run is a fresh tmpfs after enter, so systemd counts as not running until this is called with
// true.
void DpkgSandbox::setSystemdRunning(bool running) const {
    std::error_code ec;
    if (running) {
        fs::create_directories("/run/systemd/system", ec);
    } else {
        fs::remove_all("/run/systemd/system", ec);
    }
}

void DpkgSandbox::setServicePolicy(int exitCode) const {
    // Written into the /usr overlay, so each call replaces the previous policy.
    writeProgram(kPolicy, "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
}

// The recorder appends one line per invocation before it parses anything, so unknown verbs are
// recorded too.
std::vector<std::string> DpkgSandbox::systemctlCalls() const {
    std::vector<std::string> calls;
    std::stringstream in(readFile(callLog()));
    std::string line;
    while (std::getline(in, line)) calls.push_back(line);
    return calls;
}

std::set<std::string> DpkgSandbox::enabledUnits() const {
    std::set<std::string> units;
    std::error_code ec;
    // A missing wants directory sets ec and yields an empty set rather than throwing.
    for (const auto& entry : fs::directory_iterator(kWantsDir, ec)) {
        const std::string name = entry.path().filename().string();
        // Only links whose names start with the app id count, so units linked by anything else are
        // ignored.
        if (entry.is_symlink(ec) && name.rfind(VEK_APP_ID, 0) == 0) units.insert(name);
    }
    return units;
}

std::vector<std::string> DpkgSandbox::changedFiles() const {
    std::vector<std::string> changed;
    for (const char* dir : kOverlaid) {
        const std::string upper = upperOf(dir);
        std::error_code ec;
        // Iteration stops at the first error, so an upper layer that was never written to
        // contributes nothing.
        for (auto it = fs::recursive_directory_iterator(upper, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // symlink_status keeps links (such as enable links) reported as links and lets the
            // whiteout character devices be seen instead of followed.
            const fs::file_type type = it->symlink_status(ec).type();
            if (type == fs::file_type::directory) continue;
            // Maps the upper-layer path back to the sandboxed one, e.g. upper of "/etc" holding
            // "systemd/x.service" gives "/etc/systemd/x.service".
            const std::string path = std::string(dir) + "/" + fs::relative(it->path(), upper, ec).string();
            // Keeps dpkg records naming our package, such as its file list under
            // /var/lib/dpkg/info, and drops shared ones such as /var/lib/dpkg/status.
            if (path.rfind("/var/lib/dpkg/", 0) == 0 && path.find(VEK_APP_ID) == std::string::npos) continue;
            if (path == kSystemctl || path == kPolicy) continue;
            // A removed file of the lower layer shows as a character device.
            changed.push_back(type == fs::file_type::character ? "deleted " + path : path);
        }
    }
    return changed;
}

}  // namespace vektest
