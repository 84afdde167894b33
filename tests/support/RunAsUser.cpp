#include "RunAsUser.h"

#include "PrivatePaths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace vektest {

namespace {

// Opened before any test enters a private /tmp, which would hide a build tree below /tmp.
const int kBinDir = open(VEK_TEST_BIN_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);

}  // namespace

std::string runnableCopy(const std::string& name) {
    const std::string dir = "/tmp/.vektest-bin";
    mkdir(dir.c_str(), 0755);
    const std::string copy = dir + "/" + name;
    std::filesystem::copy_file("/proc/self/fd/" + std::to_string(kBinDir) + "/" + name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(copy.c_str(), 0755);
    return copy;
}

ProcessResult runAsUser(uid_t uid, const std::vector<std::string>& env, const std::string& program,
                        std::chrono::milliseconds timeout) {
    const std::string id = std::to_string(uid);
    std::vector<std::string> argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "env", "-i"};
    const std::vector<std::string> paths = privatePathSettings();
    argv.insert(argv.end(), paths.begin(), paths.end());
    argv.insert(argv.end(), env.begin(), env.end());  // after them: a test's own settings win
    argv.push_back(program);
    return runProcess(argv, {}, timeout);
}

}  // namespace vektest
