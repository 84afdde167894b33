/*
 * Runs code as descendants of a pid 1 in a new PID and mount namespace that has its own /proc.
 * runWithPrivateProcesses does this inside runInChild for one body. runInPrivateProcesses turns
 * the whole test program into such a tree: a first child mounts /proc, forks the runner that sets
 * privateProcesses and runs the tests, then reaps until the runner ends and passes its exit code
 * up through the waiting original process.
 */
#include "PrivateProcesses.h"

#include "PrivateNamespace.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vektest {
namespace {

bool privateProcesses = false;

bool mountOwnProc() {
    // Making all mounts private first keeps the new /proc mount from propagating out of this mount
    // namespace.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// A death by signal maps to 128 plus the signal number, for example 137 for SIGKILL.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Pid 1: reaps every process until `runner` has ended, then takes the namespace down.
[[noreturn]] void reapUntilEnded(pid_t runner) {
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended == runner) _exit(exitCodeOf(status));
        // Reaped orphans other than the runner are discarded. An error other than EINTR ends pid 1
        // with 93.
        if (ended < 0 && errno != EINTR) _exit(93);
    }
}

}  // namespace

ProcessResult runWithPrivateProcesses(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    return runInChild(
        [&] {
            // Only the children of this process enter the new PID namespace.
            if (!unshareAsRoot(CLONE_NEWPID | CLONE_NEWNS, nullptr)) return 90;
            const auto first = runInChild([&] { return mountOwnProc() ? body() : 91; }, timeout);
            // Returns the body's exit code, or 92 when the inner child did not exit.
            return first.exited ? first.exitCode : 92;
        },
        timeout);
}

void runInPrivateProcesses(const std::function<int()>& tests) {
    // Flushes stdio first so that buffered output is not written again by each forked copy.
    fflush(nullptr);
    // Without the namespaces the tests still run, directly in this process.
    if (!unshareAsRoot(CLONE_NEWPID | CLONE_NEWNS, nullptr)) exit(tests());
    const pid_t first = fork();
    if (first < 0) {
        perror("fork");
        _exit(1);
    }
    if (first == 0) {
        // A killed test program (a test's time-out) takes its namespace with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!mountOwnProc()) _exit(91);
        const pid_t runner = fork();
        if (runner == 0) {
            privateProcesses = true;
            exit(tests());
        }
        if (runner < 0) _exit(92);
        reapUntilEnded(runner);
    }
    int status = 0;
    // Retries a wait cut short by a signal.
    while (waitpid(first, &status, 0) < 0) {
        if (errno != EINTR) _exit(1);
    }
    _exit(exitCodeOf(status));
}

bool inPrivateProcesses() { return privateProcesses; }

}  // namespace vektest
