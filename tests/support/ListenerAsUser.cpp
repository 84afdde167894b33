/*
 * Forks a child that closes the test's descriptors, switches to another user, listens, accepts one
 * connection and counts its bytes, speaking to the parent over two pipes. The child writes 'L'
 * once listening, 'A' once accepted, then the raw byte count after the client closes; the parent
 * reads them in that order, so bytesReceived first calls waitAccepted to take the 'A' before
 * reading the count. A kWhenAllowed child blocks on one byte from the commands pipe, which
 * allowAccept writes.
 */
#include "ListenerAsUser.h"

#include "ChildAsUser.h"
#include "LoopbackSockets.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vektest {
namespace {

constexpr int kChildWaitMs = 30000;  // how long the child waits for a connection or its end

bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // True only when poll reports the descriptor ready; a time-out or an error gives false, and a
    // time-out of -1 waits without limit.
    return ready == 1;
}

bool readExactly(int fd, void* out, size_t size, int timeoutMs) {
    auto* bytes = static_cast<char*>(out);
    size_t got = 0;
    while (got < size) {
        if (!waitReadable(fd, timeoutMs)) return false;
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // 0 is end of file, as when the other side closed its end of the pipe or ended.
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

void report(int fd, const void* data, size_t size) {
    if (write(fd, data, size) != static_cast<ssize_t>(size)) _exit(1);
}

// Closes every descriptor above standard error but `a` and `b`. A socket of the test
// that the child kept (forked at a connect, it holds the connecting socket too) would
// keep that connection open after the test's close.
void keepOnly(int a, int b) {
    // Example: a = 5, b = 8 closes 3–4, 6–7 and 9 upward; a = 3, b = 4 closes only 5 upward.
    const unsigned low = static_cast<unsigned>(std::min(a, b)), high = static_cast<unsigned>(std::max(a, b));
    if (low > 3) close_range(3, low - 1, 0);
    if (high > low + 1) close_range(low + 1, high - 1, 0);
    close_range(high + 1, UINT_MAX, 0);
}

[[noreturn]] void runChild(uid_t uid, uint16_t port, ListenerAsUser::Accepts accepts, bool closesListener, int commands,
                           int reports) {
    keepOnly(commands, reports);
    // Switched before listening, so the listening socket belongs to `uid`.
    if (!switchToUser(uid)) _exit(1);
    int listener = listenOn("127.0.0.1", port);
    if (listener < 0) _exit(1);
    report(reports, "L", 1);
    char allowed;
    // Waits without limit; the parent closing the commands pipe gives end of file and the child
    // exits.
    if (accepts == ListenerAsUser::Accepts::kWhenAllowed && !readExactly(commands, &allowed, 1, -1)) _exit(1);
    if (!waitReadable(listener, kChildWaitMs)) _exit(1);
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) _exit(1);
    // Closed before 'A' is reported, so once waitAccepted is true the port no longer listens.
    if (closesListener) close(listener);
    report(reports, "A", 1);
    long long received = 0;
    char buffer[4096];
    for (;;) {
        if (!waitReadable(connection, kChildWaitMs)) _exit(1);
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received += n;
    }
    // Written raw; the parent reads the same sizeof, and both sides come from the same forked
    // image.
    report(reports, &received, sizeof received);
    // The child stays until the destructor kills and reaps it.
    for (;;) pause();
}

}  // namespace

ListenerAsUser::ListenerAsUser(uid_t uid, uint16_t port, Accepts accepts, bool closesListenerOnAccept) {
    int commands[2], reports[2];
    // On failure pid_ stays -1 and ready_ false.
    if (pipe2(commands, O_CLOEXEC) != 0) return;
    if (pipe2(reports, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(commands[1]);
        close(reports[0]);
        runChild(uid, port, accepts, closesListenerOnAccept, commands[0], reports[1]);
    }
    close(commands[0]);
    close(reports[1]);
    commands_ = commands[1];
    reports_ = reports[0];
    char listening = 0;
    // Fails when fork failed, when 10 s pass, or when the child exits before 'L' and its write end
    // closes.
    ready_ = pid_ > 0 && readExactly(reports_, &listening, 1, 10000) && listening == 'L';
}

ListenerAsUser::~ListenerAsUser() {
    if (commands_ >= 0) close(commands_);
    if (reports_ >= 0) close(reports_);
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void ListenerAsUser::allowAccept() {
    if (write(commands_, "a", 1) != 1) return;
}

bool ListenerAsUser::waitAccepted(std::chrono::milliseconds timeout) {
    char accepted = 0;
    if (!accepted_)
        accepted_ = readExactly(reports_, &accepted, 1, static_cast<int>(timeout.count())) && accepted == 'A';
    return accepted_;
}

long long ListenerAsUser::bytesReceived(std::chrono::milliseconds timeout) {
    long long received = -1;
    if (!waitAccepted(timeout) || !readExactly(reports_, &received, sizeof received, static_cast<int>(timeout.count())))
        return -1;
    return received;
}

}  // namespace vektest
