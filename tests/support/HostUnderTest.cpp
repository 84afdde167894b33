/*
 * Starts the host program in a forked child that leads its own process group, with standard output
 * going to a file in the object's temporary directory, and keeps the main process id and the group
 * id apart. waitListening polls that file for the listen line; waitForEnd and killMainProcess reap
 * the main process and clear pid_. group_ is never cleared, so the destructor still kills the
 * whole group, including children that outlived the main process.
 */
#include "HostUnderTest.h"

#include "ChildAsUser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vektest {

HostUnderTest::HostUnderTest(const std::vector<std::string>& env, uid_t asUser) {
    start({builtFile("DolvClientHost")}, env, asUser, true);
}

HostUnderTest::HostUnderTest(const HostCommand& command, const std::vector<std::string>& env) {
    start(command.argv, env, kSameUser, false);
}

void HostUnderTest::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, uid_t asUser,
                          bool libraryPath) {
    const std::string out = dir_.file("host.out");
    // Users other than root write their output through a descriptor opened here.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    // When the file cannot be opened no child is started: pid_ stays -1, so waitListening returns
    // false and the destructor neither kills nor waits.
    if (fd < 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The child makes itself a group leader before exec, so anything the program spawns is in
        // the group the destructor kills.
        setpgid(0, 0);
        dup2(fd, STDOUT_FILENO);
        // The provider library beside the program: a sanitizer's dlopen does not search
        // the toolkit's run path.
        if (libraryPath) setenv("LD_LIBRARY_PATH", VEK_TEST_BIN_DIR, 1);
        // putenv keeps the pointer it is given rather than a copy, so each entry is duplicated
        // with strdup and left to the new image.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        // Exit status 126 marks a failed switch to the other user, before the program ever ran.
        if (asUser != kSameUser && !switchToUser(asUser)) _exit(126);
        execOrExit(argv);
    }
    close(fd);
    // A failed fork leaves pid_ at -1 and group_ unset.
    if (pid_ > 0) {
        setpgid(pid_, pid_);  // either side may get there first
        group_ = pid_;
    }
}

HostUnderTest::~HostUnderTest() {
    if (group_ > 0) kill(-group_, SIGKILL);
    if (pid_ > 0) {
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string HostUnderTest::output() const { return readFile(dir_.file("host.out")); }

bool HostUnderTest::waitListening(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    return waitFor(
               [this] {
                   if (output().find("listen 10086 success\n") != std::string::npos) return true;
                   int status = 0;
                   // Once reaped, the pid must not be waited on again; setting pid_ to -1 stops
                   // the wait and makes the final pid_ > 0 check false.
                   if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;  // ended before listening
                   return pid_ <= 0;
               },
               timeout) &&
           pid_ > 0;
}

ProcessResult HostUnderTest::waitForEnd(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return ProcessResult{};
    ProcessResult result = waitForExit(pid_, timeout);
    // pid_ is cleared so later calls and the destructor do not wait on it again.
    pid_ = -1;
    result.output = output();
    return result;
}

void HostUnderTest::killMainProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace vektest
