/*
 * Runs child processes under a deadline and adds small file, /proc and polling helpers.
 * runProcess, waitForExit and runInChild all end in reap, which polls waitpid and kills the child
 * once the deadline passes. runProcess also gathers stdout and stderr through one pipe on a reader
 * thread.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vektest {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's in a writable copy, hence the
    // char buffer.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vektest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

namespace {

// Waits for `pid` until `deadline`, killing it when the deadline passes.
void reap(pid_t pid, std::chrono::steady_clock::time_point deadline, ProcessResult& result) {
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop check the deadline every 2 ms instead of blocking; a failure other
        // than EINTR returns with the result left as not exited.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL the status reports the signal, so a timed-out child ends with timedOut
            // set and signal 9.
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

void execOrExit(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout, const std::string& inputFile) {
    ProcessResult result;
    int fds[2];
    // O_CLOEXEC keeps the pipe out of programs the child execs, while dup2's copies on 1 and 2
    // lose the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (!inputFile.empty()) {
            const int input = open(inputFile.c_str(), O_RDONLY | O_CLOEXEC);
            if (input < 0 || dup2(input, 0) < 0) _exit(127);
        }
        // putenv keeps the pointer it is given, so each entry is duplicated rather than pointing
        // into env.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        execOrExit(argv);
    }
    // The parent drops its write end so the reader sees end of file once every writer has closed;
    // if fork failed, the read ends at once.
    close(fds[1]);
    // Read the output on a thread so a chatty child cannot block on a full pipe.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) result.output.append(buf, static_cast<size_t>(n));
        }
    });
    if (pid > 0) reap(pid, deadline, result);
    reader.join();
    close(fds[0]);
    return result;
}

ProcessResult waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    ProcessResult result;
    reap(pid, std::chrono::steady_clock::now() + timeout, result);
    return result;
}

ProcessResult runInChild(const std::function<int()>& body, std::chrono::milliseconds timeout) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        // _exit skips the atexit handlers and static destructors copied from the parent; an
        // exception from body gives exit code 99.
        _exit(code);
    }
    if (pid > 0) reap(pid, deadline, result);
    return result;
}

const char* forkedChildMayHangInAllocator() {
#if defined(__SANITIZE_ADDRESS__)
    return "gcc 12's AddressSanitizer takes no lock of its allocator across a fork: a child forked while threads "
           "of its parent allocate can wait for good on an allocator lock it inherited held";
#else
    return nullptr;
#endif
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened inserts nothing and yields an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = field + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

long long ioBytes(pid_t pid, const std::string& field) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    const std::string prefix = field + ":";
    std::string line;
    while (std::getline(io, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat, so a dangling symbolic link counts as present.
    return lstat(path.c_str(), &st) == 0;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the deadline each round, so one that already holds returns
    // true even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string builtFile(const std::string& name) { return std::string(VEK_TEST_BIN_DIR) + "/" + name; }

}  // namespace vektest
