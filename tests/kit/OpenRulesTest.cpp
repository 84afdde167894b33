// What the kit's openers do when something other than a plain file sits at the path:
// a planted link, a FIFO or a directory. Each case runs in a child with a deadline,
// so an open that blocks on a FIFO fails the case instead of hanging the suite.
#include "PosixKit/FileLock.h"
#include "PosixKit/SharedOpen.h"
#include "PosixKit/WholeFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vektest::TempDir;

// What sits at the path under test in place of a plain file.
enum class Plant { kLink, kHardLink, kFifo, kDirectory };

// One way of opening: `open` is true when it opened (and, for a writer, wrote "new"
// through) the path.
struct Opener {
    std::function<bool(const std::string& path)> open;
    bool writes;
};

// Writes "new" through the descriptor and closes it. A negative descriptor means the open was
// refused, so the result is false and nothing is written.
bool WriteThrough(int fd) {
    const bool ok = fd >= 0 && PosixKit::WriteAll(fd, "new", 3);
    if (fd >= 0) close(fd);
    return ok;
}

// Opens for writing, creating or truncating whatever the path leads to.
const Opener kOpenForWriting = {[](const std::string& path) {
                                    return WriteThrough(PosixKit::OpenFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
                                },
                                true};
// Opens for shared appending without asking whether this call created the file.
const Opener kOpenSharedAppend = {
    [](const std::string& path) { return WriteThrough(PosixKit::OpenSharedAppend(path.c_str(), nullptr)); }, true};
const Opener kReadRegular = {[](const std::string& path) {
                                 std::string content;
                                 return PosixKit::ReadRegularFile(path, content);
                             },
                             false};

// The own-file read also hands back the file's status, which this opener ignores.
const Opener kReadOwn = {[](const std::string& path) {
                             std::string content;
                             struct stat status;
                             return PosixKit::ReadOwnRegularFile(path, content, status);
                         },
                         false};

// Counts as opened only when the lock is taken. The temporary FileLock is destroyed at the end of
// the expression, which lets go of the lock again.
const Opener kLock = {[](const std::string& path) { return PosixKit::FileLock(path).Locked(); }, false};

struct OpenCase {
    const char* name;
    Plant plant;
    bool sharedDirectory;  // mode 1777, as /tmp
    Opener opener;
    // Whether this opener is expected to open the planted path.
    bool opens;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// A symlink is followed for writing only in a private directory; the same write in a sticky,
// world-writable one is refused. Shared append and the lock refuse a symlink anywhere, and both
// shared append and the own read refuse a hard link.
const OpenCase kCases[] = {
    {"WriteRefusesLinkInSharedDirectory", Plant::kLink, true, kOpenForWriting, false},
    {"WriteFollowsLinkInPrivateDirectory", Plant::kLink, false, kOpenForWriting, true},
    {"WriteRefusesFifoInSharedDirectory", Plant::kFifo, true, kOpenForWriting, false},
    {"WriteRefusesDirectoryInSharedDirectory", Plant::kDirectory, true, kOpenForWriting, false},
    {"AppendRefusesLinkAnywhere", Plant::kLink, false, kOpenSharedAppend, false},
    {"AppendRefusesHardLink", Plant::kHardLink, false, kOpenSharedAppend, false},
    {"AppendRefusesFifo", Plant::kFifo, true, kOpenSharedAppend, false},
    {"AppendRefusesDirectory", Plant::kDirectory, false, kOpenSharedAppend, false},
    {"RegularReadFollowsLinkToAFile", Plant::kLink, true, kReadRegular, true},
    {"RegularReadNeverWaitsOnFifo", Plant::kFifo, false, kReadRegular, false},
    {"RegularReadRefusesDirectory", Plant::kDirectory, false, kReadRegular, false},
    {"OwnReadRefusesLink", Plant::kLink, false, kReadOwn, false},
    {"OwnReadRefusesHardLink", Plant::kHardLink, false, kReadOwn, false},
    {"LockRefusesLinkAnywhere", Plant::kLink, false, kLock, false},
    {"LockNeverWaitsOnFifo", Plant::kFifo, false, kLock, false},
    {"LockRefusesDirectory", Plant::kDirectory, false, kLock, false},
};

class OpenRules : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRules, PlantedPath) {
    const OpenCase& c = GetParam();
    // The victim lives in a second, separate directory, so a write through a planted link shows up
    // outside the directory under test.
    TempDir dir, privateDir;
    if (c.sharedDirectory) {
        // 01777 makes the directory world-writable with the sticky bit set, as /tmp is.
        ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    }
    const std::string path = dir.file("shared.log");
    const std::string victim = privateDir.file("victim");
    vektest::writeFile(victim, "victim");
    switch (c.plant) {
        case Plant::kLink:
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
            break;
        case Plant::kHardLink:
            ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
            break;
        case Plant::kFifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            break;
        case Plant::kDirectory:
            ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
            break;
    }

    // Runs the open in a child with a 10 s deadline, so an open that blocks on a FIFO times out
    // instead of hanging. Exit code 1 means the open succeeded.
    const auto child = vektest::runInChild([&] { return c.opener.open(path) ? 1 : 0; }, std::chrono::seconds(10));
    ASSERT_FALSE(child.timedOut) << "the open blocked";
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, c.opens ? 1 : 0);
    // Only a writer that opened a symlink reaches the victim. WriteFollowsLinkInPrivateDirectory
    // leaves "new" there, while RegularReadFollowsLinkToAFile opens the link but leaves "victim".
    const bool wroteThrough = c.opens && c.plant == Plant::kLink && c.opener.writes;
    EXPECT_EQ(vektest::readFile(victim), wroteThrough ? std::string("new") : std::string("victim"));
}

INSTANTIATE_TEST_SUITE_P(Kit, OpenRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// A lock path that is a link to a missing file is refused, and nothing is created at the link's
// target. A path with nothing at it gets a new lock file.
TEST(OpenRules, LockThroughADanglingLinkCreatesNothing) {
    TempDir dir, elsewhere;
    const std::string target = elsewhere.file("created");
    ASSERT_EQ(symlink(target.c_str(), dir.file("state.lock").c_str()), 0);
    EXPECT_FALSE(PosixKit::FileLock(dir.file("state.lock")).Locked());
    EXPECT_FALSE(vektest::fileExists(target));
    EXPECT_TRUE(PosixKit::FileLock(dir.file("other.lock")).Locked()) << "a missing lock file is made";
}

TEST(OpenRules, RefusalReadsAsAPlantedLink) {
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    // errno is cleared first so that a value left from earlier cannot pass. The refusal must
    // report ELOOP, the code open gives for a symlink refused with O_NOFOLLOW.
    errno = 0;
    EXPECT_EQ(PosixKit::OpenSharedAppend(path.c_str(), nullptr), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST(OpenRules, ExactlyOneOpenerCreatesTheSharedFile) {
    TempDir dir;
    const std::string path = dir.file("trace.log");
    // second starts true, so a call that never sets it fails the check.
    bool first = false, second = true;
    const int a = PosixKit::OpenSharedAppend(path.c_str(), &first);
    const int b = PosixKit::OpenSharedAppend(path.c_str(), &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    // Both append: neither write overwrites the other.
    EXPECT_TRUE(PosixKit::WriteAll(a, "one\n", 4));
    EXPECT_TRUE(PosixKit::WriteAll(b, "two\n", 4));
    close(a);
    close(b);
    // Both writes land whole and in call order.
    EXPECT_EQ(vektest::readFile(path), "one\ntwo\n");
}

// Openers racing for a missing shared file: every one opens it, exactly one learns
// that it made it.
TEST(OpenRules, RacingOpenersAgreeOnWhoCreatedTheSharedFile) {
    TempDir dir;
    constexpr int kOpeners = 8;
    // Each round uses a fresh name, so the file is missing when the threads start.
    for (int round = 0; round < 20; ++round) {
        const std::string path = dir.file("race" + std::to_string(round) + ".log");
        std::atomic<bool> go{false};
        std::atomic<int> opened{0}, created{0};
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i) {
            // Every thread spins until go is set, so all eight reach the open at nearly the same
            // moment and race to create the file.
            openers.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                bool made = false;
                const int fd = PosixKit::OpenSharedAppend(path.c_str(), &made);
                if (fd < 0) return;
                ++opened;
                if (made) ++created;
                close(fd);
            });
        }
        go = true;
        for (std::thread& opener : openers) opener.join();
        EXPECT_EQ(opened.load(), kOpeners) << "round " << round;
        // Exactly one of the eight may report that it made the file, even though all of them open
        // it.
        EXPECT_EQ(created.load(), 1) << "round " << round;
    }
}

// Openers racing for a missing file that starts with a mark, each appending a line at
// once: the file appears holding the mark, so no line comes before it, and it holds it
// once, whoever made it.
TEST(OpenRules, ASharedFileMadeWithFirstBytesHoldsThemBeforeAnyLine) {
    TempDir dir;
    constexpr int kOpeners = 8;
    const std::string mark = "\xFF\xFE";
    for (int round = 0; round < 50; ++round) {
        const std::string path = dir.file("marked" + std::to_string(round) + ".log");
        std::atomic<bool> go{false};
        std::atomic<int> created{0};
        std::vector<std::thread> openers;
        for (int i = 0; i < kOpeners; ++i) {
            openers.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                bool made = false;
                // Asks for mode 0640 and for the mark to be the file's first bytes if this call
                // creates it.
                const int fd = PosixKit::OpenSharedAppend(path.c_str(), &made, 0640, mark);
                if (fd < 0) return;
                if (made) ++created;
                PosixKit::WriteAll(fd, "line\n", 5);
                close(fd);
            });
        }
        go = true;
        for (std::thread& opener : openers) opener.join();
        std::string expected = mark;
        for (int i = 0; i < kOpeners; ++i) expected += "line\n";
        // The expected file is the mark followed by eight lines: 2 + 8 × 5 = 42 bytes. A line
        // before the mark, or a second mark, fails the round.
        ASSERT_EQ(vektest::readFile(path), expected) << "round " << round;
        EXPECT_EQ(created.load(), 1) << "round " << round;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // One link only, so no temporary name is left pointing at the same file.
        EXPECT_EQ(st.st_nlink, 1u);
        // umask can only be read by setting it, so it is set to 0 and then put back. With umask
        // 022 the expected mode is 0640 & ~022 = 0640.
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
    }
}

// A regular file keeps the status flags asked for: O_NONBLOCK only when asked, O_APPEND
// whenever asked.
TEST(OpenRules, RegularFileKeepsTheStatusFlagsAskedFor) {
    TempDir dir;
    const std::string path = dir.file("plain");
    vektest::writeFile(path, "x");
    // Each row pairs the flags asked for with the status flags the open descriptor must report.
    const struct {
        int flags;
        int expected;
    } cases[] = {{O_RDONLY, 0},
                 {O_RDONLY | O_NONBLOCK, O_NONBLOCK},
                 {O_WRONLY | O_APPEND, O_APPEND},
                 {O_RDWR | O_APPEND | O_NONBLOCK, O_APPEND | O_NONBLOCK}};
    for (const auto& c : cases) {
        struct stat status {};
        const int fd = PosixKit::OpenRegularFile(path.c_str(), c.flags, 0666, &status);
        ASSERT_GE(fd, 0);
        // Masked to the two flags under test, since F_GETFL also returns the access mode and other
        // bits.
        EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), c.expected) << "flags " << std::hex << c.flags;
        // The status handed back must describe the opened file: its size is 1, from the single
        // "x".
        EXPECT_EQ(status.st_size, 1) << "the stat is the file's";
        close(fd);
    }
}

// A bounded read takes a file of exactly the bound and refuses one byte more, also
// when the bound falls inside one read chunk.
TEST(OpenRules, BoundedReadStopsPastTheLimit) {
    TempDir dir;
    // Two bounds: a small one and a multiple of 4096.
    for (const size_t limit : {size_t{10}, size_t{3 * 4096}}) {
        const std::string path = dir.file("data");
        std::string content;
        vektest::writeFile(path, std::string(limit, 'x'));
        EXPECT_TRUE(PosixKit::ReadRegularFile(path, content, limit)) << limit;
        EXPECT_EQ(content.size(), limit);
        vektest::writeFile(path, std::string(limit + 1, 'x'));
        errno = 0;
        EXPECT_FALSE(PosixKit::ReadRegularFile(path, content, limit)) << limit;
        // A file one byte over the bound is refused with EFBIG, and the content read so far is
        // thrown away.
        EXPECT_EQ(errno, EFBIG);
        EXPECT_TRUE(content.empty()) << "nothing of a refused file is kept";
    }
}

}  // namespace
