// The real DisplayRecorder binary, run as uid 65534 ("nobody") and uid 1 ("daemon")
// with a clean environment, in a private /tmp.
#include "PrivateAccounts.h"
#include "PrivateTmp.h"
#include "RunAsUser.h"
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Pairs a uid with the name of the file the recorder is expected to write in /tmp for it.
struct Account {
    uid_t uid;
    const char* name;
};
const Account kNobody{65534, "nobody"};
const Account kDaemon{1, "daemon"};
const timespec kLongAgo{946684800, 0};  // 2000-01-01: any rewrite moves the time on

// Snapshot of what lstat sees at a path, plus the contents of regular files only. exists stays
// false when lstat fails, and every other field then keeps its default.
struct FileState {
    bool exists = false;
    ino_t inode = 0;
    timespec mtime{};
    uid_t owner = 0;
    mode_t mode = 0;
    std::string content;
};

FileState stateOf(const std::string& path) {
    FileState state;
    struct stat st;
    // lstat describes a symbolic link itself, not its target, so a planted link is compared as a
    // link.
    if (lstat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.inode = st.st_ino;
    state.mtime = st.st_mtim;
    state.owner = st.st_uid;
    state.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) state.content = vektest::readFile(path);
    return state;
}

// Compares everything but the owner: a rewrite shows as a new inode or mtime, and age() makes the
// mtime distinct beforehand.
bool sameFile(const FileState& a, const FileState& b) {
    return a.exists == b.exists && a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.mode == b.mode && a.content == b.content;
}

// Sets both access and modification times to kLongAgo without following links, so any later
// rewrite produces a different mtime.
void age(const std::string& path) {
    const timespec times[2] = {kLongAgo, kLongAgo};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// chown sets both user and group to owner, and chmod sets the mode exactly, whatever the umask is.
void plant(const std::string& path, const std::string& content, uid_t owner, mode_t mode = 0644) {
    vektest::writeFile(path, content);
    ASSERT_EQ(0, chown(path.c_str(), owner, owner));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// Names in /tmp other than the test's own hidden helpers.
std::vector<std::string> tmpEntries() {
    // Trees the private /tmp keeps are matched by full path, and hidden .vektest names by prefix;
    // both are left out.
    const std::vector<std::string> kept = vektest::treesKeptInPrivateTmp();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename();
        const bool keptTree = std::find(kept.begin(), kept.end(), entry.path().string()) != kept.end();
        if (name.rfind(".vektest", 0) != 0 && !keptTree) names.push_back(name);
    }
    // Sorted so that tests can compare the result against a literal vector.
    std::sort(names.begin(), names.end());
    return names;
}

bool temporaryLeft() {
    const auto names = tmpEntries();
    // Any name starting with "tmp_" counts, such as /tmp/tmp_nobody.
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("tmp_", 0) == 0; });
}

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_TMP();
        // A fixed umask of 022 makes the modes of the files the runs create predictable;
        // FirstRunWritesExactlyTheValueUnderTheUmask changes it per case.
        umask(022);
        binary_ = vektest::runnableCopy("DisplayRecorder");
    }

    // Runs the recorder as `uid` with exactly `env`; it must exit 0 and print nothing.
    void record(uid_t uid, const std::vector<std::string>& env) {
        const auto result = vektest::runAsUser(uid, env, binary_);
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ("", result.output);
    }

    std::string binary_;
};

TEST_F(Recorder, WithoutADisplayNothingIsWritten) {
    // Three environments: DISPLAY unset, set empty, and set empty along with USER. None of them
    // may leave anything in /tmp for either account.
    for (const auto& env : std::vector<std::vector<std::string>>{{}, {"DISPLAY="}, {"DISPLAY=", "USER=nobody"}}) {
        // The last variable names the case, e.g. "USER=nobody"; the empty environment is labelled
        // "unset".
        SCOPED_TRACE(env.empty() ? "unset" : env.back());
        record(kNobody.uid, env);
        record(kDaemon.uid, env);
        EXPECT_TRUE(tmpEntries().empty());
    }
}

TEST_F(Recorder, FirstRunWritesExactlyTheValueUnderTheUmask) {
    for (const Account& account : {kNobody, kDaemon}) {
        for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
            SCOPED_TRACE(std::string(account.name) + " umask " + std::to_string(mask));
            // Both possible files are removed first, so each pass is a first run.
            for (const char* path : {"/tmp/nobody", "/tmp/daemon"}) std::filesystem::remove(path);
            umask(mask);
            record(account.uid, {"DISPLAY=:0"});
            const auto state = stateOf(std::string("/tmp/") + account.name);
            ASSERT_TRUE(state.exists);
            EXPECT_EQ(std::string("\x3a\x30", 2), state.content);
            EXPECT_EQ(account.uid, state.owner);
            // The expected mode is a regular file with 0666 minus the umask: 022 gives 0644, and
            // 077 gives 0600.
            EXPECT_EQ(S_IFREG | (0666 & ~mask), state.mode);
            // Only the account's own file may remain in /tmp.
            EXPECT_EQ(std::vector<std::string>{account.name}, tmpEntries());
        }
    }
}

TEST_F(Recorder, SameValueLeavesTheFileAlone) {
    record(kNobody.uid, {"DISPLAY=:0"});
    // Ageing first makes an unneeded rewrite show in the mtime as well as in the inode.
    age("/tmp/nobody");
    const auto before = stateOf("/tmp/nobody");
    record(kNobody.uid, {"DISPLAY=:0"});
    EXPECT_TRUE(sameFile(before, stateOf("/tmp/nobody")));
}

TEST_F(Recorder, AChangedValueReplacesTheWholeFile) {
    struct Case {
        const char* name;
        std::string planted;  // what the display file held before
        std::string display;
    };
    // A colon followed by 39 fours, 40 characters in all.
    const std::string forty = ":" + std::string(39, '4');
    const Case cases[] = {
        {"new value", ":0", ":1"},
        {"recorded with a line feed", ":0\n", ":0"},
        {"empty file", "", ":0"},
        {"longer than what is read back", forty, forty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plant("/tmp/nobody", c.planted, kNobody.uid);
        age("/tmp/nobody");
        const auto before = stateOf("/tmp/nobody");
        record(kNobody.uid, {"DISPLAY=" + c.display});
        const auto after = stateOf("/tmp/nobody");
        EXPECT_EQ(c.display, after.content);
        // A new inode shows that the file was replaced rather than written in place, and the moved
        // mtime confirms a write happened.
        EXPECT_NE(before.inode, after.inode);
        EXPECT_NE(kLongAgo.tv_sec, after.mtime.tv_sec);
        EXPECT_FALSE(temporaryLeft());
    }
}

TEST_F(Recorder, ALongValueIsRewrittenOnEveryRun) {
    const std::string forty = "DISPLAY=:" + std::string(39, '4');
    record(kNobody.uid, {forty});
    // Two more runs with the same 40-character value each still replace the file, unlike the short
    // value in SameValueLeavesTheFileAlone.
    for (int run = 0; run < 2; ++run) {
        age("/tmp/nobody");
        const auto before = stateOf("/tmp/nobody");
        record(kNobody.uid, {forty});
        EXPECT_NE(before.inode, stateOf("/tmp/nobody").inode);
        EXPECT_NE(kLongAgo.tv_sec, stateOf("/tmp/nobody").mtime.tv_sec);
    }
}

TEST_F(Recorder, TheRealUserNamesTheFileNotUSER) {
    // USER=root must not matter: the file takes the name of uid 65534's account.
    record(kNobody.uid, {"DISPLAY=:3", "USER=root"});
    EXPECT_EQ(":3", vektest::readFile("/tmp/nobody"));
    EXPECT_FALSE(vektest::fileExists("/tmp/root"));
}

TEST_F(Recorder, AFileThatIsNotTheUsersOwnIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // puts something other than nobody's file at /tmp/nobody
    };
    const Case cases[] = {
        {"owned by daemon, writable by all", [] { plant("/tmp/nobody", ":9", kDaemon.uid, 0666); }},
        {"link to a file of nobody",
         [] {
             plant("/tmp/victim", "victim", kNobody.uid);
             ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/nobody"));
         }},
        {"FIFO of nobody",
         [] {
             ASSERT_EQ(0, mkfifo("/tmp/nobody", 0666));
             ASSERT_EQ(0, chown("/tmp/nobody", kNobody.uid, kNobody.uid));
         }},
        {"directory of nobody",
         [] {
             ASSERT_EQ(0, mkdir("/tmp/nobody", 0777));
             ASSERT_EQ(0, chown("/tmp/nobody", kNobody.uid, kNobody.uid));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case planted, a directory included.
        for (const char* path : {"/tmp/nobody", "/tmp/victim"}) std::filesystem::remove_all(path);
        c.arrange();
        const auto before = stateOf("/tmp/nobody");
        const auto victim = stateOf("/tmp/victim");
        record(kNobody.uid, {"DISPLAY=:0"});
        // The planted object and any link target must both be untouched, and no temporary may be
        // left over.
        EXPECT_TRUE(sameFile(before, stateOf("/tmp/nobody")));
        EXPECT_TRUE(sameFile(victim, stateOf("/tmp/victim")));
        EXPECT_FALSE(temporaryLeft());
    }
}

TEST_F(Recorder, APlantedTemporaryLinkIsNotFollowed) {
    // The victim belongs to nobody and is writable by all, so nothing but not following tmp_nobody
    // keeps its contents intact.
    plant("/tmp/victim", "victim", kNobody.uid, 0666);
    ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/tmp_nobody"));
    for (const char* display : {"DISPLAY=:0", "DISPLAY=:1"}) {  // first write, then a replacement
        SCOPED_TRACE(display);
        record(kNobody.uid, {display});
        // substr(8) drops "DISPLAY=", leaving the value expected in the file.
        EXPECT_EQ(std::string(display).substr(8), vektest::readFile("/tmp/nobody"));
        EXPECT_EQ("victim", vektest::readFile("/tmp/victim"));
        // The planted link is still there after each run, next to the real file and the untouched
        // victim.
        EXPECT_EQ(std::vector<std::string>({"nobody", "tmp_nobody", "victim"}), tmpEntries());
    }
}

TEST_F(Recorder, ParallelFirstRunsLeaveExactlyOneWholeValue) {
    // Twenty distinct values, :100 through :119, are recorded by runs started at once.
    constexpr int kRuns = 20;
    std::set<std::string> values;
    for (int i = 0; i < kRuns; ++i) values.insert(":" + std::to_string(100 + i));
    std::vector<std::thread> runs;
    for (const auto& value : values) runs.emplace_back([this, value] { record(kNobody.uid, {"DISPLAY=" + value}); });
    for (auto& run : runs) run.join();
    // Exactly one whole value must be found; a mixed or truncated write would match none of the
    // set.
    EXPECT_EQ(1u, values.count(vektest::readFile("/tmp/nobody")));
    EXPECT_EQ(std::vector<std::string>{"nobody"}, tmpEntries());
}

TEST_F(Recorder, AUserWithoutAUsableNameTouchesNothing) {
    // The first run is for a uid that has no account at all.
    const uid_t longUid = vektest::uidWithoutAccount();
    record(longUid, {"DISPLAY=:0"});
    std::string why;
    // The second run adds an account for the same uid with a 123-character name, group 0, home /
    // and shell /bin/false; neither run may leave anything in /tmp.
    ASSERT_TRUE(vektest::addPrivateAccounts(
        {std::string(123, 'l') + ":x:" + std::to_string(longUid) + ":0::/:/bin/false"}, &why))
        << why;
    record(longUid, {"DISPLAY=:0"});
    EXPECT_TRUE(tmpEntries().empty());
}

TEST(RecorderBinary, LinksOnlyTheCLibraryAndHasNoRunPath) {
    const auto result = vektest::runProcess({"readelf", "-d", vektest::builtFile("DisplayRecorder")});
    ASSERT_EQ(0, result.exitCode) << result.output;
    std::vector<std::string> needed;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // Keeps the text from '[' onward, so entries compare as "[libc.so.6]".
        if (line.find("(NEEDED)") != std::string::npos) needed.push_back(line.substr(line.find('[')));
        EXPECT_EQ(std::string::npos, line.find("PATH)")) << line;  // RPATH or RUNPATH
    }
    EXPECT_EQ(std::vector<std::string>{"[libc.so.6]"}, needed);
}

}  // namespace
