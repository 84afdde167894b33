/*
 * Starts a child with stdout and stderr sent to a fresh temporary file and stdin read from
 * /dev/null, then kills it, reaps it and removes that file on destruction. waitForListener polls
 * through waitFor, trying a new loopback TCP connect each turn until one succeeds or the time runs
 * out.
 */
#include "BackgroundProcess.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vektest {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& workDir) {
    char name[] = "/tmp/vek-background-XXXXXX";
    const int out = mkstemp(name);
    // When mkstemp fails, pid_ stays -1 and outputFile_ stays empty, so started() is false and
    // output() returns "".
    if (out < 0) return;
    outputFile_ = name;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, 1);
        dup2(out, 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        // Exit status 127 marks a failed chdir or exec.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent closes only its own copy; the child writes through the descriptors it duplicated
    // onto 1 and 2.
    close(out);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!outputFile_.empty()) unlink(outputFile_.c_str());
}

std::string BackgroundProcess::output() const { return outputFile_.empty() ? "" : readFile(outputFile_); }

bool waitForListener(unsigned short port, int timeoutMs) {
    return waitFor(
        [port] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A connect that succeeds means something is accepting on the port; the socket is
            // closed at once either way.
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);
            return up;
        },
        std::chrono::milliseconds(timeoutMs));
}

}  // namespace vektest
