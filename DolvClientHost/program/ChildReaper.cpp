/*
 * Turns SIGCHLD into a readable event. The handler only writes one byte to a non-blocking
 * self-pipe that the main loop watches, and ReapChildren, outside the handler, drains the pipe and
 * collects ended children with waitpid.
 */
#include "ChildReaper.h"
#include "HostProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int selfPipe[2] = {-1, -1};

}  // namespace

void signal_handler(int sig) {
    if (sig != SIGCHLD) return;
    // Saves errno so the interrupted code keeps its own.
    const int saved = errno;
    const char wake = 1;
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    const ssize_t written = write(selfPipe[1], &wake, 1);
    (void)written;
    errno = saved;
}

bool InstallChildSignal() {
    if (pipe2(selfPipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction action {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    return true;
}

int ChildSignalFd() { return selfPipe[0]; }

std::vector<pid_t> ReapChildren() {
    char drain[64];
    // The pipe is drained before waitpid, so a child that ends afterwards writes a new byte and
    // its end is not missed.
    while (read(selfPipe[0], drain, sizeof drain) > 0) {
    }
    std::vector<pid_t> reaped;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        printf("SIGCHLD pid %d\n", static_cast<int>(pid));
        reaped.push_back(pid);
    }
    return reaped;
}

void DropChildSignal() {
    signal(SIGCHLD, SIG_DFL);
    close(selfPipe[0]);
    close(selfPipe[1]);
    selfPipe[0] = selfPipe[1] = -1;
}
