// posix_spawn keeps fork costs low in threaded callers; the child gets a clean
// signal mask and default SIGPIPE even when the caller ignores it.
#include "RunProgram.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <vector>

extern char** environ;

namespace vek {

namespace {

// The wait status of the program; false when it could not be started or waited for.
bool spawnAndWait(std::initializer_list<const char*> argv, int stdoutFd, int& status) {
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (stdoutFd >= 0 && posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

int runProgram(std::initializer_list<const char*> argv) {
    int status = 0;
    if (!spawnAndWait(argv, -1, status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool runProgramWithOutput(std::initializer_list<const char*> argv, int stdoutFd) {
    int status = 0;
    return spawnAndWait(argv, stdoutFd, status);
}

}  // namespace vek
