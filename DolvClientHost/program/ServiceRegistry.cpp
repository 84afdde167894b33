/*
 * Keeps the registry `uidpro` of per-user services, keyed "uid_flag" with "pid:port" values, and
 * turns report lines into entries. ReportReader gathers pipe bytes in `pending_`, splits complete
 * lines and keeps a line only when it parses and formats back to the same text. RememberService
 * stores a report, LiveServicePort reads an entry back while its process exists, and
 * ForgetServicesOf removes a finished pid's entries.
 */
#include "ServiceRegistry.h"
#include "HostProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

std::map<std::string, std::string> uidpro;

namespace {

constexpr size_t kMaxPending = 4096;

// "pid:port" with both numbers positive; false otherwise.
bool ParseValue(const std::string& value, int& pid, int& port) {
    char tail = 0;
    // The trailing %c fills only when text follows the port, so "42:8443" gives 2 conversions and
    // "42:8443x" gives 3 and is refused.
    return sscanf(value.c_str(), "%d:%d%c", &pid, &port, &tail) == 2 && pid > 0 && port > 0 && port < 65536;
}

}  // namespace

std::string ServiceKey(uid_t uid, int tlsFlag) {
    char key[32];
    // For uid 1000 over TLS the key is "1000_1".
    snprintf(key, sizeof key, "%d_%d", static_cast<int>(uid), tlsFlag);
    return key;
}

std::string FormatReport(uid_t uid, int tlsFlag, pid_t pid, int port) {
    char report[64];
    snprintf(report, sizeof report, "%d_%d:%d:%d\n", static_cast<int>(uid), tlsFlag, static_cast<int>(pid), port);
    return report;
}

int LiveServicePort(const std::string& value) {
    int pid = 0;
    int port = 0;
    if (!ParseValue(value, pid, port)) return 0;
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    // Only existence is tested: any stat result for /proc/<pid> counts as alive.
    return stat(dir.c_str(), &st) == 0 ? port : 0;
}

void ForgetServicesOf(pid_t pid) {
    // erase returns the next entry, so the loop advances only when it keeps one.
    for (auto entry = uidpro.begin(); entry != uidpro.end();) {
        int entryPid = 0;
        int port = 0;
        if (ParseValue(entry->second, entryPid, port) && entryPid == pid)
            entry = uidpro.erase(entry);
        else
            ++entry;
    }
}

void RememberService(const ServiceReport& report) {
    uidpro[ServiceKey(report.uid, report.tlsFlag)] = std::to_string(report.pid) + ":" + std::to_string(report.port);
}

void ReportReader::Drain(int fd, std::vector<ServiceReport>& reports) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // EINTR retries; 0 or -1 (EAGAIN on the non-blocking pipe) ends the drain.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending_.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        // With "1000_1:42:8443\n1000_" buffered, one line is taken and "1000_" stays for the next
        // read.
        for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
            TakeLine(pending_.substr(start, end - start), reports);
        pending_.erase(0, start);
        // No report is this long: what is left can never become one.
        if (pending_.size() > kMaxPending) pending_.clear();
    }
}

void ReportReader::TakeLine(const std::string& line, std::vector<ServiceReport>& reports) {
    int uid = 0;
    int tlsFlag = 0;
    int pid = 0;
    int port = 0;
    char tail = 0;
    if (sscanf(line.c_str(), "%d_%d:%d:%d%c", &uid, &tlsFlag, &pid, &port, &tail) != 4) return;
    if (uid < 0 || (tlsFlag != 0 && tlsFlag != 1) || pid <= 0 || port <= 0 || port >= 65536) return;
    const ServiceReport report{static_cast<uid_t>(uid), tlsFlag, static_cast<pid_t>(pid), port};
    // Only the text a child writes: no blanks, signs or leading zeros.
    if (FormatReport(report.uid, report.tlsFlag, report.pid, report.port) != line + "\n") return;
    reports.push_back(report);
}
