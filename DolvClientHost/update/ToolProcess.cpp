/*
 * Starts external programs without a shell and collects how they end. Spawn builds argv and the
 * fixed ToolEnvironment, gives the child /dev/null as input and the chosen descriptors as output,
 * closes every other descriptor and resets signal state. Reap wraps waitpid. RunTool reads the
 * child's output through a pipe under one deadline and a size cap, and kills the child when the
 * deadline passes. RunToolToFile sends both output streams to one descriptor and waits with no
 * limit.
 */
#include "ToolProcess.h"

#include "PosixKit/Handles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Starts `argv` with `outputFd` as standard output and `errorFd` as standard error;
// the child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, int outputFd, int errorFd) {
    // posix_spawn does no PATH search, so a bare "dpkg" is refused here rather than failing later.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
    std::vector<char*> args;
    // The pointers stay valid because the caller's argv outlives the spawn; the const_cast only
    // fits posix_spawn's parameter type.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : ToolEnvironment()) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // The dup2 steps run before closefrom(3), so the child keeps exactly descriptors 0 to 2; the
    // same descriptor may be given for both outputs, as RunToolToFile does.
    bool ready = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    // A clean signal state: the daemon's ignored SIGPIPE must not reach dpkg's children.
    sigset_t none, defaults;
    // An empty mask unblocks every signal in the child, and the full set resets every signal to
    // its default action.
    sigemptyset(&none);
    sigfillset(&defaults);
    ready = ready && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    // Spawns only when every setup call succeeded; a failed posix_spawn leaves pid at -1.
    if (ready && posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status of `pid`, or -1 when it was ended by a signal or could not be waited for.
int Reap(pid_t pid, int options, bool* ended) {
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, options);
    } while (got < 0 && errno == EINTR);
    *ended = got == pid || got < 0;
    if (got != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const std::vector<std::string>& ToolEnvironment() {
    static const std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                         "DEBIAN_FRONTEND=noninteractive", "LANG=C.UTF-8"};
    return environment;
}

ToolResult RunTool(const std::vector<std::string>& argv) {
    ToolResult result;
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of the child except through the dup2, whose new descriptor
    // does not inherit the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    PosixKit::UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    PosixKit::UniqueFd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!devNull.Valid()) return result;
    const pid_t pid = Spawn(argv, writeEnd.Get(), devNull.Get());
    // Closing the parent's write end at once lets read see end of file once the child and its own
    // children close their output.
    writeEnd.Reset();
    if (pid < 0) return result;

    // One deadline bounds both reading and reaping, so the whole run lasts at most about 60
    // seconds before the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kToolTimeLimitSeconds);
    auto remainingMs = [&deadline] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped at 0, so after the deadline poll returns at once and the loop ends.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    };
    // Output past the limit is read and dropped, so the tool never stalls on a full pipe.
    char buffer[4096];
    for (;;) {
        pollfd readable{readEnd.Get(), POLLIN, 0};
        const int ready = poll(&readable, 1, remainingMs());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t got = read(readEnd.Get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // With 65000 bytes kept and 4096 read, room is 536 and only those are kept; once the cap
        // is reached, room is 0 and reads are discarded.
        const size_t room = kToolOutputLimit - result.output.size();
        result.output.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    bool ended = false;
    int status = Reap(pid, WNOHANG, &ended);
    while (!ended && remainingMs() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = Reap(pid, WNOHANG, &ended);
    }
    // The blocking reap after SIGKILL collects the child; ran stays false.
    if (!ended) {
        kill(pid, SIGKILL);
        Reap(pid, 0, &ended);
        return result;
    }
    // A child ended by a signal, or one that waitpid lost, leaves ran false.
    result.ran = status >= 0;
    result.exitStatus = status;
    return result;
}

int RunToolToFile(const std::vector<std::string>& argv, int outputFd) {
    const pid_t pid = Spawn(argv, outputFd, outputFd);
    if (pid < 0) return -1;
    bool ended = false;
    return Reap(pid, 0, &ended);
}
