/*
 * Runs client exchanges against the host in forked children and inspects the host's processes and
 * sockets through /proc and the TCP table. RunningExchange forks in its constructor. The child
 * switches to the requested user, runs the exchange and writes what it received to a pipe.
 * result() drains that pipe until end of file or the deadline, then waits for the child's exit and
 * records whether it failed. The string helpers build requests and the expected framings, and
 * servicePort checks replies against those framings. The remaining functions open silent loopback
 * connections, watch the host's accept backlog, and find, stop, count or resume the host's
 * children.
 */
#include "HostClient.h"

#include "ChildAsUser.h"
#include "TestSupport.h"
#include "VekTcpTable.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace hosttest {

namespace {

// In the child: runs the exchange as the user and writes what came back to `out`. Exit
// 0, or 3 when no connection (or no handshake) could be made.
int runExchange(const Exchange& exchange, int out) {
    // A process the user started is dumpable, so the host (root or that user) can read
    // its descriptors; the switch from root has just cleared that.
    if (!vektest::switchToUser(exchange.uid) || prctl(PR_SET_DUMPABLE, 1) != 0) return 2;
    std::string received;
    if (!vektest::runHostExchange(exchange, received)) return 3;
    // A short write exits with 4, so failed() reports it even though result() still returns the
    // bytes that did arrive.
    return write(out, received.data(), received.size()) == static_cast<ssize_t>(received.size()) ? 0 : 4;
}

}  // namespace

RunningExchange::RunningExchange(const Exchange& exchange, std::chrono::milliseconds timeout)
    : deadline_(std::chrono::steady_clock::now() + timeout) {
    int fds[2];
    // Without a pipe, pid_ and out_ stay -1: result() then returns "" at once and failed() stays
    // false.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        // _exit skips the atexit handlers and static destructors that the forked copy shares with
        // the parent; the exit status carries runExchange's code.
        _exit(runExchange(exchange, fds[1]));
    }
    // The parent drops its copy of the write end so that read() sees end of file once the child
    // closes it; otherwise result() would wait out the whole deadline.
    close(fds[1]);
    out_ = fds[0];
}

RunningExchange::~RunningExchange() {
    // Only a child that result() has not already waited for is still set here; killing and waiting
    // for it leaves no stray process behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

std::string RunningExchange::result() {
    std::string received;
    while (out_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll timeout (0) or another poll error ends the reading.
        if (ready <= 0) break;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
    }
    if (pid_ > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        // The child gets at least 100 ms even after the deadline. For example, with 30 ms left it
        // still waits 100 ms. A kill by signal, a timeout or a non-zero code (2, 3 or 4) sets
        // failed_.
        const auto end = vektest::waitForExit(pid_, std::max(left, std::chrono::milliseconds(100)));
        // Cleared so the destructor does not signal or wait for this pid again.
        pid_ = -1;
        failed_ = !end.exited || end.exitCode != 0;
    }
    return received;
}

std::string exchange(const Exchange& exchange, std::chrono::milliseconds timeout) {
    // The temporary's failed() is never looked at, so a failed exchange shows only through the
    // bytes returned.
    RunningExchange running(exchange, timeout);
    return running.result();
}

std::string postRequest(const std::string& body) {
    // Uses CRLF line ends. For example, body "QueryService" gives Content-Length: 12.
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string framed(const std::string& body) {
    // Uses bare LF line ends and no blank after "Content-Length:", to match the host byte for
    // byte. For example, framed("cmd error !!!") carries Content-Length:13.
    return "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
           "Accept-Ranges:bytes\nContent-Length:" +
           std::to_string(body.size()) + "\n\n" + body;
}

std::string queryUrl(uint16_t port, bool tls) {
    return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
}

uint16_t servicePort(const std::string& reply) {
    const size_t colon = reply.rfind(':');
    if (colon == std::string::npos) return 0;
    const unsigned long port = strtoul(reply.c_str() + colon + 1, nullptr, 10);
    if (port == 0 || port > 65535) return 0;
    // The whole reply must be the framing of exactly one of the two URLs.
    for (const bool tls : {false, true}) {
        // Rebuilding the framing and comparing the whole string rejects any extra header or
        // trailing byte.
        if (framed(queryUrl(static_cast<uint16_t>(port), tls)) == reply) return static_cast<uint16_t>(port);
    }
    return 0;
}

int silentConnection(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a non-blocking socket this usually returns EINPROGRESS. The result is ignored, so a
    // refused connection only shows up later, when the socket is read.
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // completes in the background
    return fd;
}

bool hostBacklogEmpty() {
    std::vector<VekTcpTable::TcpRow> rows;
    // A table that cannot be read counts as not empty, so waitFor keeps polling.
    if (!VekTcpTable::ReadRows(rows)) return false;
    for (const auto& row : rows) {
        const bool hostSide = row.local.port == kPlainPort || row.local.port == kTlsPort;
        if (hostSide && row.state == VekTcpTable::kStateEstablished && row.inode == 0) return false;
    }
    return true;
}

bool silentConnections(uint16_t port, size_t count, std::vector<int>& fds) {
    constexpr size_t kBatch = 50;
    for (size_t opened = 0; opened < count;) {
        // For example, count 120 opens batches of 50, 50 and 20, and waits for the backlog to
        // drain after each batch.
        for (size_t i = 0; i < kBatch && opened < count; ++i, ++opened) {
            fds.push_back(silentConnection(port));
            // The -1 stays in fds, and the descriptors opened earlier remain there for the caller
            // to close.
            if (fds.back() < 0) return false;
        }
        if (!vektest::waitFor(hostBacklogEmpty, std::chrono::seconds(20))) return false;
    }
    return true;
}

bool readSoFar(int fd, std::string& received) {
    char buf[1024];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            received.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // End of file (0) or a hard error returns true. EAGAIN means the connection is still open
        // with nothing more to read, so it returns false.
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

size_t StoppedChildren::stopNew() {
    for (const auto& [pid, state] : childrenOf(host_)) {
        // Skips zombies and children already held; only a pid whose SIGSTOP was accepted is
        // recorded.
        if (state != 'Z' && stopped_.count(pid) == 0 && kill(pid, SIGSTOP) == 0) stopped_.insert(pid);
    }
    // Counted once the signal has taken effect; a child that ended first is not.
    size_t stopped = 0;
    // /proc is read a second time because SIGSTOP takes effect asynchronously; a child only counts
    // once its state reads 'T'.
    for (const auto& [pid, state] : childrenOf(host_)) stopped += state == 'T' && stopped_.count(pid) != 0;
    return stopped;
}

void StoppedChildren::resume() {
    for (const pid_t pid : stopped_) kill(pid, SIGCONT);
    // Clearing the set lets a later stopNew() stop these children again.
    stopped_.clear();
}

std::vector<std::pair<pid_t, char>> childrenOf(pid_t parent) {
    std::vector<std::pair<pid_t, char>> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        // Entries that are not numbers parse as 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // A process that ended between readdir and the open yields no line and is skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) S ppid ...": the name may hold blanks, so read behind its last ')'.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // Behind the ')' come the state letter and then the parent pid.
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.emplace_back(pid, state);
    }
    closedir(proc);
    return children;
}

namespace {

// Entries of the /proc folder `what` of `pid`.
size_t procEntries(pid_t pid, const char* what) {
    size_t count = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/" + what).c_str());
    if (!dir) return 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and "..", leaving one entry per descriptor or thread.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

size_t queryChildren(pid_t host, size_t services) {
    const size_t children = childrenOf(host).size();
    // Saturates at 0. For example, 3 children with 1 service gives 2, and 0 children gives 0.
    return children > services ? children - services : 0;
}

size_t openDescriptors(pid_t pid) { return procEntries(pid, "fd"); }

size_t threadsOf(pid_t pid) { return procEntries(pid, "task"); }

pid_t listeningChild(pid_t host, uint16_t port) {
    std::vector<VekTcpTable::TcpRow> rows;
    if (!VekTcpTable::ReadRows(rows)) return -1;
    std::set<std::string> listeners;  // "socket:[inode]" as a descriptor's link reads
    for (const VekTcpTable::TcpRow& row : rows) {
        if (row.state == VekTcpTable::kStateListen && row.local.port == port)
            listeners.insert("socket:[" + std::to_string(row.inode) + "]");
    }
    for (const auto& [pid, state] : childrenOf(host)) {
        const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* dir = opendir(fdDir.c_str());
        if (!dir) continue;
        bool listens = false;
        while (const dirent* entry = readdir(dir)) {
            char link[64] = {};
            // readlink does not terminate the string; the zeroed buffer, together with the length
            // capped one below its size, keeps link terminated.
            const ssize_t length = readlink((fdDir + "/" + entry->d_name).c_str(), link, sizeof link - 1);
            listens = listens || (length > 0 && listeners.count(link) != 0);
        }
        closedir(dir);
        // The first child found holding one of the listening sockets is returned.
        if (listens) return pid;
    }
    return -1;
}

}  // namespace hosttest
