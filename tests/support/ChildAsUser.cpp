/*
 * Forks a child that drops to a uid, runs setup and reports a single byte, '1' or '0', over a
 * pipe, then pauses until it is killed. The parent waits up to the timeout for that byte to set
 * ready_, and the destructor kills and reaps the child.
 */
#include "ChildAsUser.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vektest {

bool switchToUser(uid_t uid) {
    // The groups and gid are dropped first, because after setresuid the process may no longer
    // change them.
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

ChildAsUser::ChildAsUser(uid_t uid, const std::function<bool()>& setup, std::chrono::milliseconds timeout) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(report[0]);
        bool ok = false;
        try {
            ok = switchToUser(uid) && setup();
        } catch (...) {
        }
        const char answer = ok ? '1' : '0';
        if (write(report[1], &answer, 1) != 1) _exit(1);
        // Hold what setup made until the parent kills us.
        for (;;) pause();
    }
    close(report[1]);
    if (pid_ > 0) {
        pollfd waitForReport{report[0], POLLIN, 0};
        char answer = '0';
        int ready;
        do {
            ready = poll(&waitForReport, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        // A timeout, a pipe closed before any byte arrived (read returns 0) and an answer of '0'
        // all leave ready_ false.
        ready_ = ready == 1 && read(report[0], &answer, 1) == 1 && answer == '1';
    }
    close(report[0]);
}

ChildAsUser::~ChildAsUser() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vektest
