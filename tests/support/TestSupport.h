// Helpers shared by every test area: a private temporary directory, running a
// child process with a bounded wait, reading whole files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vektest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessResult {
    bool exited = false;  // ended normally (see exitCode)
    int exitCode = -1;
    int signal = 0;         // signal that ended it, 0 if none
    bool timedOut = false;  // killed after the deadline
    std::string output;     // stdout and stderr together
};

// In a forked child: replaces it with argv (argv[0] searched in PATH), or exits 127.
[[noreturn]] void execOrExit(const std::vector<std::string>& argv);

// Runs argv (argv[0] searched in PATH) with extra "NAME=VALUE" environment entries;
// kills it after `timeout`. Its standard input is `inputFile` when one is named.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60),
                         const std::string& inputFile = {});

// Waits for the child `pid` to end, killing it after `timeout`.
ProcessResult waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Runs `body` in a forked child; its return value is the child's exit code.
ProcessResult runInChild(const std::function<int()>& body,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// In the AddressSanitizer build, why a forked child that allocates while threads of its
// parent allocate may hang: gcc 12's sanitizer takes no lock of its allocator across a
// fork, so the child can inherit one held. NULL in other builds.
const char* forkedChildMayHangInAllocator();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A memory field of /proc/<pid>/status ("VmRSS", "VmHWM", ...) in KiB; -1 when absent.
long statusKiB(pid_t pid, const std::string& field);
// A byte count of /proc/<pid>/io ("wchar", "write_bytes", ...); -1 when absent.
long long ioBytes(pid_t pid, const std::string& field);

// Polls `condition` every few milliseconds until it holds or `timeout` passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Path of a program or library built by this tree.
std::string builtFile(const std::string& name);

}  // namespace vektest
