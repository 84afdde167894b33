// Atomic and staged replacement: a failure at any point leaves every target byte for
// byte as it was and no temporary behind; a replacement keeps the owner and mode of
// what it replaces and rewrites in place where the directory refuses a new file.
#include "PosixKit/Replace.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using vektest::TempDir;

// Uid and gid given to files, and taken by children, in the tests that need root.
constexpr uid_t kNobody = 65534;
// Exit code of a child that cannot switch user; the test turns it into a skip instead of a
// failure.
constexpr int kCannotDropPrivileges = 77;

// Directory entries other than "." and "..", used to check that no temporary is left behind. A
// directory that cannot be opened gives an empty set.
std::set<std::string> EntriesOf(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// Files of more than `bytes` cannot be written any more; a write past it fails
// with EFBIG instead of killing the process.
bool LimitFileSize(size_t bytes) {
    // Soft and hard limits are both set, so the process cannot raise them again. The limit binds
    // the whole process, which is why the tests call this only inside a child.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

std::string Sized(size_t n, char c) { return std::string(n, c); }

struct StagedFailure {
    const char* name;
    // Runs in a child over the three targets; returns true when the batch failed as meant.
    bool (*fail)(const std::vector<std::string>& targets, const std::string& dir);
};

void PrintTo(const StagedFailure& c, std::ostream* os) { *os << c.name; }

// DiskFullOnTheLastFile lets two 900-byte stages through under the 1000-byte limit and fails the
// third at 1001 bytes. TargetDirectoryMissing fails on a target whose directory does not exist.
// DroppedBeforeCommit stages all three and destroys the batch without committing.
const StagedFailure kStagedFailures[] = {
    {"DiskFullOnTheLastFile",
     [](const std::vector<std::string>& targets, const std::string&) {
         if (!LimitFileSize(1000)) return false;
         PosixKit::StagedFiles files;
         return files.Stage(targets[0], Sized(900, 'x')) && files.Stage(targets[1], Sized(900, 'y')) &&
                !files.Stage(targets[2], Sized(1001, 'z'));
     }},
    {"TargetDirectoryMissing",
     [](const std::vector<std::string>& targets, const std::string& dir) {
         PosixKit::StagedFiles files;
         return files.Stage(targets[0], "x") && files.Stage(targets[1], "y") && !files.Stage(dir + "/missing/c", "z");
     }},
    {"DroppedBeforeCommit",
     [](const std::vector<std::string>& targets, const std::string&) {
         PosixKit::StagedFiles files;
         return files.Stage(targets[0], "x") && files.Stage(targets[1], "y") && files.Stage(targets[2], "z");
     }},
};

class StagedReplace : public ::testing::TestWithParam<StagedFailure> {};

TEST_P(StagedReplace, FailureLeavesEveryTargetAsItWas) {
    TempDir dir;
    const std::vector<std::string> targets = {dir.file("a"), dir.file("b"), dir.file("c")};
    const std::vector<std::string> originals = {"first\n", Sized(700, 'o'), "third\n"};
    for (size_t i = 0; i < targets.size(); ++i) vektest::writeFile(targets[i], originals[i]);

    // Runs in a child so the file-size limit and any failure stay out of the test process. Exit
    // code 0 means the batch failed in the intended way.
    const auto child = vektest::runInChild([&] { return GetParam().fail(targets, dir.path()) ? 0 : 1; });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(vektest::readFile(targets[i]), originals[i]) << targets[i];
    // Exactly the three targets remain, so no temporary is left behind.
    EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"a", "b", "c"}));  // no temporary left
}

INSTANTIATE_TEST_SUITE_P(Kit, StagedReplace, ::testing::ValuesIn(kStagedFailures),
                         [](const ::testing::TestParamInfo<StagedFailure>& info) { return info.param.name; });

TEST(StagedReplace, CommitReplacesEveryTarget) {
    TempDir dir;
    vektest::writeFile(dir.file("a"), "old a");
    // 0600 is the mode of new files; it is checked on b, which did not exist before the commit.
    PosixKit::StagedFiles files(0600);
    ASSERT_TRUE(files.Stage(dir.file("a"), "new a"));
    ASSERT_TRUE(files.Stage(dir.file("b"), "new b"));
    EXPECT_EQ(vektest::readFile(dir.file("a")), "old a");  // nothing visible before the commit
    ASSERT_TRUE(files.Commit());
    EXPECT_EQ(vektest::readFile(dir.file("a")), "new a");
    EXPECT_EQ(vektest::readFile(dir.file("b")), "new b");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{"a", "b"}));
}

// A caller that journals the temporaries renames them itself: released ones outlive
// the batch, and a later cleanup can tell them by name from the files they replace.
TEST(StagedReplace, ReleasedTemporariesStayAndAreKnownByName) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> released;
    {
        PosixKit::StagedFiles files(0600);
        ASSERT_TRUE(files.Stage(dir.file("a.key"), "new a"));
        // Release hands back (temporary path, target) pairs, and the staged temporaries are left
        // in place when the batch is destroyed.
        released = files.Release();
    }
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].second, dir.file("a.key"));
    // Strips the directory and its slash to leave the bare name of the temporary.
    const std::string temporary = released[0].first.substr(dir.path().size() + 1);
    EXPECT_EQ(EntriesOf(dir.path()), (std::set<std::string>{temporary}));
    EXPECT_TRUE(PosixKit::IsTemporaryName(temporary)) << temporary;
    // Near misses that must not count as temporaries: the target itself, the target with a leading
    // dot, a hex suffix without a leading dot, uppercase hex, one digit too few, and an empty base
    // name.
    for (const char* name : {"a.key", ".a.key", "a.key.0123456789abcdef", ".a.key.0123456789ABCDEF",
                             ".a.key.0123456789abcde", "..0123456789abcdef"})
        EXPECT_FALSE(PosixKit::IsTemporaryName(name)) << name;
}

TEST(ReplaceFile, DiskFullLeavesTheOriginalByteForByte) {
    TempDir dir;
    const std::string path = dir.file("settings.ini");
    std::string original;
    // The lines run from "key0=value\n" (11 bytes) upward, giving a file of a few kilobytes.
    for (int i = 0; i < 200; ++i) original += "key" + std::to_string(i) + "=value\n";
    vektest::writeFile(path, original);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    const auto child = vektest::runInChild([&] {
        // The limit equals the original's size, so the replacement, one line longer, cannot be
        // written. Exit code 10 marks a failure to set the limit.
        if (!LimitFileSize(original.size())) return 10;
        return PosixKit::ReplaceFile(path, original + "one more=line\n", 0666, &st) ? 1 : 0;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0) << "the replacement reported success";
    EXPECT_EQ(vektest::readFile(path), original);
    EXPECT_EQ(EntriesOf(dir.path()), std::set<std::string>{"settings.ini"});
}

TEST(ReplaceFile, KeepsOwnerAndModeOfTheReplacedFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    TempDir dir;
    const std::string path = dir.file("p.ini");
    vektest::writeFile(path, "old");
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat original {};
    ASSERT_EQ(stat(path.c_str(), &original), 0);

    ASSERT_TRUE(PosixKit::ReplaceFile(path, "new", 0666, &original));
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    // A new inode shows that the file was replaced rather than rewritten, yet its owner, group and
    // mode still match the old file.
    EXPECT_NE(now.st_ino, original.st_ino);  // a new file took its place
    EXPECT_EQ(now.st_uid, kNobody);
    EXPECT_EQ(now.st_gid, kNobody);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(vektest::readFile(path), "new");
}

// A read-only directory holding a file its user may write.
struct ReadOnlyCase {
    const char* name;
    bool originalKnown;  // the caller passes the replaced file's status
    bool replaced;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

const ReadOnlyCase kReadOnlyCases[] = {
    {"RewritesAKnownFileInPlace", true, true},
    {"RefusesWithoutTheOriginal", false, false},
};

class ReadOnlyDirectory : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyDirectory, Replace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    const std::string path = dir.file("p.ini");
    vektest::writeFile(path, "old content");
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    // With mode 0555 the directory refuses new files, so a temporary cannot be created there,
    // while the file itself, owned by the other user, stays writable to that user.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    struct stat original {};
    ASSERT_EQ(stat(path.c_str(), &original), 0);

    const auto child = vektest::runInChild(
        [&] {
            // Supplementary groups and the gid are dropped before the uid, because once the uid
            // changes the process can no longer change its groups.
            if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                return kCannotDropPrivileges;
            const bool ok = PosixKit::ReplaceFile(path, "new", 0666, GetParam().originalKnown ? &original : nullptr);
            // Exit code 1 means the file was replaced, 0 means it was refused with EACCES, and 2
            // means it failed in some other way.
            return ok ? 1 : errno == EACCES ? 0 : 2;
        },
        std::chrono::seconds(10));
    // Restores write permission before any skip or assert, so that TempDir can always clean up the
    // directory.
    chmod(dir.path().c_str(), 0700);
    if (child.exited && child.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "cannot switch to another user";
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, GetParam().replaced ? 1 : 0);
    EXPECT_EQ(vektest::readFile(path), GetParam().replaced ? "new" : "old content");
    // Whether or not the file was rewritten in place, only p.ini remains, so no temporary is left
    // behind.
    EXPECT_EQ(EntriesOf(dir.path()), std::set<std::string>{"p.ini"});
}

INSTANTIATE_TEST_SUITE_P(Kit, ReadOnlyDirectory, ::testing::ValuesIn(kReadOnlyCases),
                         [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return info.param.name; });

}  // namespace
