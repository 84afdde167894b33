// A forked child holds none of the process's file locks: its copies of their descriptors
// are closed at the fork, without unlocking, so the parent keeps its lock and frees it
// when it lets go, however long the child lives. A lock is released before its
// descriptor closes, so no copy made without a fork handler keeps it either.
#include "PosixKit/FileLock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <string>

namespace {

using vektest::TempDir;

// True when a descriptor of its own can take the lock on `path` at once (and it lets go again).
bool LockableNow(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

// The descriptors of process `pid` open on `path`.
std::vector<int> DescriptorsOn(pid_t pid, const std::string& path) {
    std::vector<int> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> entries(opendir(dir.c_str()), closedir);
    if (!entries) return found;
    while (const dirent* entry = readdir(entries.get())) {
        char target[PATH_MAX];
        const ssize_t length = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof target);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path)
            found.push_back(atoi(entry->d_name));
    }
    return found;
}

// A child that idles until the parent closes its end of a pipe (or ends). Made once the
// child's fork handlers ran.
class IdleChild {
public:
    IdleChild() {
        int gate[2], ready[2];
        if (pipe2(gate, O_CLOEXEC) != 0) return;
        if (pipe2(ready, O_CLOEXEC) != 0) {
            close(gate[0]);
            close(gate[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(gate[1]);
            char byte = 0;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(gate[0]);
        close(ready[1]);
        gate_ = gate[1];
        pollfd started{ready[0], POLLIN, 0};
        started_ = pid_ > 0 && poll(&started, 1, 10000) == 1;
        close(ready[0]);
    }
    ~IdleChild() { end(); }

    // -1 when the child did not start within 10 s.
    pid_t pid() const { return started_ ? pid_ : -1; }
    vektest::ProcessResult end() {
        if (gate_ < 0) return {};
        close(gate_);
        gate_ = -1;
        return pid_ > 0 ? vektest::waitForExit(pid_, std::chrono::seconds(10)) : vektest::ProcessResult{};
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    int gate_ = -1;
};

TEST(FileLockFork, AChildForkedWhileTheLockIsHeldHasNoCopyOfIt) {
    TempDir dir;
    const std::string path = dir.file("state.lock");
    auto lock = std::make_unique<PosixKit::FileLock>(path);
    ASSERT_TRUE(lock->Locked());
    IdleChild child;
    ASSERT_GT(child.pid(), 0);
    EXPECT_TRUE(DescriptorsOn(child.pid(), path).empty()) << "the child's copy was closed at the fork";
    EXPECT_FALSE(LockableNow(path)) << "the parent still holds the lock";
    lock.reset();
    EXPECT_TRUE(LockableNow(path)) << "the lock is free while the child lives";
    EXPECT_EQ(child.end().exitCode, 0);
}

TEST(FileLockFork, AChildCannotTakeTheLockTheParentHolds) {
    TempDir dir;
    const std::string path = dir.file("state.lock");
    const PosixKit::FileLock lock(path);
    ASSERT_TRUE(lock.Locked());
    const vektest::ProcessResult child = vektest::runInChild(
        [&] {
            if (lock.Locked()) return 1;  // the child holds none of the parent's locks
            return LockableNow(path) ? 2 : 0;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(child.exitCode, 0) << "1: the child thinks it holds the lock; 2: closing its copy unlocked the parent's";
    EXPECT_FALSE(LockableNow(path)) << "the parent keeps its lock";
}

TEST(FileLockFork, ALockTheForkingThreadHeldLeavesTheChildsOwnDescriptorsAlone) {
    TempDir dir;
    const std::string path = dir.file("state.lock");
    auto lock = std::make_unique<PosixKit::FileLock>(path);
    ASSERT_TRUE(lock->Locked());
    const vektest::ProcessResult child = vektest::runInChild(
        [&] {
            // Likely the number the lock's copy had before the fork closed it.
            const int own = open("/dev/null", O_RDONLY | O_CLOEXEC);
            lock.reset();
            return own >= 0 && fcntl(own, F_GETFD) >= 0 ? 0 : 1;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(child.exitCode, 0) << "the lock closed a descriptor the child opened";
    EXPECT_FALSE(LockableNow(path));
}

TEST(FileLockFork, ACopyNoForkHandlerClosedDoesNotKeepTheLock) {
    TempDir dir;
    const std::string path = dir.file("state.lock");
    auto lock = std::make_unique<PosixKit::FileLock>(path);
    ASSERT_TRUE(lock->Locked());
    // As a posix_spawn child holds a copy until its exec.
    const std::vector<int> open = DescriptorsOn(getpid(), path);
    ASSERT_EQ(open.size(), 1u);
    const int copy = dup(open[0]);
    ASSERT_GE(copy, 0);
    lock.reset();
    EXPECT_TRUE(LockableNow(path)) << "the lock went with its owner, not with the last copy";
    close(copy);
}

}  // namespace
