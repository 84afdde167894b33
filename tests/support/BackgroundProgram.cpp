/*
 * Runs a child whose stdout is the write end of a pipe, optionally with extra environment entries
 * and as another user. readLine splits what arrives on that pipe into lines through pending_, and
 * waitReady reads the first line as a "ready <port>" handshake. waitForEnd and terminate reap the
 * child through waitForExit and collect the unread rest. Once the child is reaped, pid_ is set to
 * -1, so the destructor does not kill it again.
 */
#include "BackgroundProgram.h"

#include "ChildAsUser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vektest {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     uid_t asUser) {
    int fds[2];
    // With O_CLOEXEC the original pipe ends close at exec, while the dup2 below gives the child a
    // stdout without that flag, which survives exec.
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        // putenv keeps the pointer it is given, so each entry is copied with strdup to stay valid
        // up to exec.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        // Exit status 126 means the user switch failed and 127 means exec failed, so the two can
        // be told apart.
        if (asUser != kSameUser && !switchToUser(asUser)) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) close(out_);
}

bool BackgroundProgram::readLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A complete line already buffered is returned before any read, so a single read that
        // brings several lines serves several calls.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out again on each turn; with a zero timeout, only a line already
        // buffered is returned.
        if (out_ < 0 || left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        // At end of file (n == 0), an unfinished line stays in pending_ and waitForEnd returns it.
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

uint16_t BackgroundProgram::waitReady(std::chrono::milliseconds timeout) {
    std::string line;
    // rfind at position 0 tests for the prefix. For example, "ready 8443" gives 8443, while "ready
    // x" also gives 0, the same value as a failure.
    if (!readLine(line, timeout) || line.rfind("ready ", 0) != 0) return 0;
    return static_cast<uint16_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
}

ProcessResult BackgroundProgram::waitForEnd(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return ProcessResult{};
    ProcessResult result = waitForExit(pid_, timeout);
    // The child has been reaped here, so the destructor must not signal this pid again.
    pid_ = -1;
    // What is left in the pipe; a descendant that still holds it does not block us.
    pollfd p{out_, POLLIN, 0};
    char buf[4096];
    ssize_t n;
    while (out_ >= 0 && poll(&p, 1, 0) == 1 && (n = read(out_, buf, sizeof buf)) > 0)
        pending_.append(buf, static_cast<size_t>(n));
    result.output = pending_;
    return result;
}

ProcessResult BackgroundProgram::terminate(std::chrono::milliseconds timeout) {
    if (pid_ > 0) kill(pid_, SIGTERM);
    return waitForEnd(timeout);
}

}  // namespace vektest
