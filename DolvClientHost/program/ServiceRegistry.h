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

// One report line: the service process `pid` serves user `uid` on `port`.
struct ServiceReport {
    uid_t uid = 0;
    int tlsFlag = 0;
    pid_t pid = 0;
    int port = 0;
};
// Enters a report in `uidpro`, replacing the user's earlier entry for its flag.
void RememberService(const ServiceReport& report);

// Collects report lines from the pipe's non-blocking read end. Keeps at most 4 KiB of an
// unfinished line; lines that do not parse are dropped.
class ReportReader {
public:
    // Reads what the pipe holds and appends every complete report to `reports`.
    void Drain(int fd, std::vector<ServiceReport>& reports);

private:
    void TakeLine(const std::string& line, std::vector<ServiceReport>& reports);
    std::string pending_;
};
