// A program a test starts in the background (a stand-in service, a probe): its standard
// output comes back on a pipe, read line by line with a deadline; its standard error is
// the test's. The destructor kills and reaps it if it still runs.
#pragma once

#include "TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

class BackgroundProgram {
public:
    static constexpr uid_t kSameUser = static_cast<uid_t>(-1);

    // Starts argv (argv[0] a path or searched in PATH) with extra "NAME=VALUE"
    // environment entries, as `asUser` when given (needs root).
    explicit BackgroundProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                               uid_t asUser = kSameUser);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next output line without its line end; false when none is complete within
    // `timeout` or the output has ended.
    bool readLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The port of the first line, when it reads "ready <port>"; 0 otherwise.
    uint16_t waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the program to end by itself, killing it after `timeout`; `output`
    // holds what it printed that no readLine returned.
    ProcessResult waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends SIGTERM, then as waitForEnd.
    ProcessResult terminate(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;  // output read but not yet returned as a line
};

}  // namespace vektest
