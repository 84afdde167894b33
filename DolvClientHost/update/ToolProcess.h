// The programs the update loop starts (dpkg and its tools): by absolute path, never
// through a shell, with exactly the environment below, standard input from /dev/null
// and no descriptor inherited but the output ones. Called from the loop's thread.
#pragma once

#include <string>
#include <vector>

// PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
const std::vector<std::string>& ToolEnvironment();

struct ToolResult {
    bool ran = false;     // started, ended by itself, and waited for
    int exitStatus = -1;  // its exit status when `ran`
    std::string output;   // standard output, at most kToolOutputLimit bytes
};

constexpr size_t kToolOutputLimit = 64 * 1024;
constexpr int kToolTimeLimitSeconds = 60;

// Runs `argv` (argv[0] an absolute path), collecting its standard output (standard error
// is dropped); killed once kToolTimeLimitSeconds have passed.
ToolResult RunTool(const std::vector<std::string>& argv);

// Runs `argv` with standard output and error to `outputFd` and waits for it as long as
// it takes; its exit status, or -1 when it could not be started or did not exit.
int RunToolToFile(const std::vector<std::string>& argv, int outputFd);
