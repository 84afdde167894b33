#include "PrivateProcesses.h"

#include "PrivateNamespace.h"

#include <sched.h>
#include <sys/mount.h>

namespace vektest {

ProcessResult runWithPrivateProcesses(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    return runInChild(
        [&] {
            // Only the children of this process enter the new PID namespace.
            if (!unshareAsRoot(CLONE_NEWPID | CLONE_NEWNS, nullptr)) return 90;
            const auto first = runInChild(
                [&] {
                    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                        return 91;
                    return body();
                },
                timeout);
            return first.exited ? first.exitCode : 92;
        },
        timeout);
}

}  // namespace vektest
