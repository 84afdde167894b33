// A program run beside the test (a reference server, say): started with its output
// captured to a file, killed and reaped on destruction.
#pragma once

#include <string>
#include <vector>

namespace vektest {

class BackgroundProcess {
public:
    // argv[0] is searched in PATH; the working directory is `workDir` ("" keeps ours).
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& workDir = "");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // What it printed so far (stdout and stderr).
    std::string output() const;

private:
    int pid_ = -1;
    std::string outputFile_;
};

// True once something accepts TCP connections on 127.0.0.1:`port`, polled up to `timeoutMs`.
bool waitForListener(unsigned short port, int timeoutMs);

}  // namespace vektest
