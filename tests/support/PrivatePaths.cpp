#include "PrivatePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vektest {
namespace {

struct PrivatePath {
    std::string variable;
    std::string name;  // in the private directory
};

// "VEK_LOG_FILE=QXLog.txt,..." from tests/CMakeLists.txt, which gives tests that are no
// GoogleTest program the same settings.
std::vector<PrivatePath> privatePaths() {
    std::vector<PrivatePath> paths;
    const std::string list = VEK_PRIVATE_PATHS;
    for (size_t at = 0; at < list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        const size_t equals = entry.find('=');
        paths.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
        at = end + 1;
    }
    return paths;
}

// The value of a setting; NULL when it is unset or empty, which both mean the installed path.
const char* settingOf(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    return value && *value ? value : nullptr;
}

// The directory, removed at exit by the process that made it (not by forked children).
// It is reached through its parent's descriptor: in a private /tmp its own path names
// the mount that keeps it reachable there, which cannot be removed.
struct MadeDirectory {
    std::string path;
    pid_t owner = -1;
    int parent = -1;
    ~MadeDirectory() {
        if (owner != getpid()) return;
        std::error_code ec;
        std::filesystem::remove_all("/proc/self/fd/" + std::to_string(parent) + "/" + path.substr(path.rfind('/') + 1),
                                    ec);
        close(parent);
    }
};

MadeDirectory& madeDirectory() {
    static MadeDirectory made;
    return made;
}

}  // namespace

const std::string& usePrivatePaths() {
    MadeDirectory& made = madeDirectory();
    const std::vector<PrivatePath> paths = privatePaths();
    // A program a test starts inherits them all.
    const bool allSet =
        std::all_of(paths.begin(), paths.end(), [](const PrivatePath& p) { return settingOf(p.variable); });
    if (!made.path.empty() || allSet) return made.path;
    const char* base = std::getenv("TMPDIR");
    const std::string parent = base && *base ? base : "/tmp";
    std::string pattern = parent + "/vektest-paths.XXXXXX";
    if (!mkdtemp(&pattern[0]) || chmod(pattern.c_str(), 01777) != 0) {
        throw std::runtime_error("no private directory for the VEK_* paths: " + pattern);
    }
    made.path = pattern;
    made.owner = getpid();
    made.parent = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const PrivatePath& p : paths) {
        if (!settingOf(p.variable)) setenv(p.variable.c_str(), (made.path + "/" + p.name).c_str(), 1);
    }
    return made.path;
}

std::string privatePathsDir() { return madeDirectory().path; }

std::vector<std::string> privatePathSettings() {
    std::vector<std::string> settings;
    for (const PrivatePath& p : privatePaths()) {
        if (const char* value = settingOf(p.variable)) settings.push_back(p.variable + "=" + value);
    }
    return settings;
}

void useInstalledPaths() {
    for (const PrivatePath& p : privatePaths()) unsetenv(p.variable.c_str());
}

ScopedSetting::ScopedSetting(const char* name, const std::string& value) : name_(name) {
    const char* previous = std::getenv(name);
    wasSet_ = previous != nullptr;
    if (wasSet_) previous_ = previous;
    setenv(name, value.c_str(), 1);
}

ScopedSetting::~ScopedSetting() {
    if (wasSet_) {
        setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace vektest
