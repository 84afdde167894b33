// The built host program run by a test: in a process group of its own, so its query
// children and per-user services end with it, and with its standard output in a file
// the test reads while it runs (a pipe nobody drains would stall it). Start it inside
// the test's private network and /tmp.
#pragma once

#include "TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vektest {

// A host program other than the build tree's (an installed one, perhaps under a
// wrapper such as setpriv): the command that runs it, which finds its libraries itself.
struct HostCommand {
    std::vector<std::string> argv;
};

class HostUnderTest {
public:
    static constexpr uid_t kSameUser = static_cast<uid_t>(-1);

    // Starts build/bin/DolvClientHost with extra "NAME=VALUE" environment entries, as
    // `asUser` when given (needs root).
    explicit HostUnderTest(const std::vector<std::string>& env = {}, uid_t asUser = kSameUser);
    // Starts `command` with extra environment entries.
    explicit HostUnderTest(const HostCommand& command, const std::vector<std::string>& env = {});
    ~HostUnderTest();  // kills the whole group and reaps the main process
    HostUnderTest(const HostUnderTest&) = delete;
    HostUnderTest& operator=(const HostUnderTest&) = delete;

    pid_t pid() const { return pid_; }
    // Everything it printed so far.
    std::string output() const;
    // True once it printed "listen 10086 success" (both public listeners are open);
    // false when it ended or `timeout` passed first.
    bool waitListening(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the main process to end by itself (killed after `timeout`).
    ProcessResult waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // SIGKILL to the main process only; its services live on in the group.
    void killMainProcess();

private:
    // Forks and execs argv in a process group of its own, its output into the file;
    // `libraryPath` puts the build tree's programs on LD_LIBRARY_PATH.
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env, uid_t asUser,
               bool libraryPath);

    TempDir dir_;
    pid_t pid_ = -1;
    pid_t group_ = -1;
};

}  // namespace vektest
