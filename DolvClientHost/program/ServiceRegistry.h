// The registry `uidpro` of per-user services (HostProgram.h) and the reports that fill
// it: a child that became a service writes "%d_%d:%d:%d\n" (user id, TLS flag, process
// id, port) to the report pipe in one write, which stays whole below PIPE_BUF.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The registry key of a user's plain (0) or TLS (1) service.
std::string ServiceKey(uid_t uid, int tlsFlag);
// The report line of a service that has just started.
std::string FormatReport(uid_t uid, int tlsFlag, pid_t pid, int port);
// The port of a registry value "pid:port" whose process still exists (/proc/<pid> can
// be stat-ed); 0 when the value is empty or the process has gone.
int LiveServicePort(const std::string& value);
// Erases the entries of a process that has ended, so a reused pid never answers.
void ForgetServicesOf(pid_t pid);

// Collects report lines from the pipe's non-blocking read end. Keeps at most 4 KiB of an
// unfinished line; lines that do not parse are dropped.
class ReportReader {
public:
    // Reads what the pipe holds, stores every complete report in `uidpro` and adds the
    // reporting process ids to `reporters`.
    void Drain(int fd, std::vector<pid_t>& reporters);

private:
    void TakeLine(const std::string& line, std::vector<pid_t>& reporters);
    std::string pending_;
};
