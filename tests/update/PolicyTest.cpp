// The update policy as each pass reads it: absent, empty, cut or malformed policies
// make no query (with the pass's line), and a writer's lock skips a pass, never blocks it.
#include "PortalContent.h"
#include "PrivatePaths.h"
#include "UpdateBench.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using updatetest::UpdateBench;

// Each case gives a builder for the file's text from the service URL, the one line a non-querying
// pass should log, and whether a query is expected.
struct PolicyCase {
    const char* name;
    // The policy text for a service at `url`; NULL: no file.
    std::string (*text)(const std::string& url);
    std::string line;  // the pass's only line; empty: none
    bool queries;
};

// Builds one JSON line of exactly `total` bytes: the pad's 'x' run is total minus the lengths of
// open and close. `total` must be at least those two lengths together.
std::string padded(const std::string& head, size_t total, const std::string& tail) {
    const std::string open = head + "\"pad\":\"";
    const std::string close = "\"" + tail + "}\n";
    return open + std::string(total - open.size() - close.size(), 'x') + close;
}

// At 250 bytes the line is cut, so it no longer parses even with both keys before the cut, while a
// 198-byte line is still read whole. Only the first line counts, and a string cycletime, an object
// downurl, a non-object or trailing bytes are each rejected.
const PolicyCase kPolicyCases[] = {
    {"Valid", [](const std::string& url) { return "{\"downurl\":\"" + url + "\",\"cycletime\":5}"; }, "", true},
    {"Absent", nullptr, "", false},
    {"Empty", [](const std::string&) { return std::string(); }, "after flock fgets fileContent failed ...", false},
    {"CycleTimeOnLineTwo", [](const std::string& url) { return "{\"downurl\":\"" + url + "\",\n\"cycletime\":5}\n"; },
     "downurl or cycletime isNull", false},
    {"LongWithBothKeysFirst",
     [](const std::string& url) { return padded("{\"downurl\":\"" + url + "\",\"cycletime\":5,", 250, ""); },
     "downurl or cycletime isNull", false},
    {"LongWithOneKeyPastTheCut",
     [](const std::string& url) { return padded("{\"downurl\":\"" + url + "\",", 250, ",\"cycletime\":5"); },
     "downurl or cycletime isNull", false},
    {"LineOf198BytesIsRead",
     [](const std::string& url) { return padded("{\"downurl\":\"" + url + "\",\"cycletime\":5,", 198, ""); }, "", true},
    {"CycleTimeAsText", [](const std::string& url) { return "{\"downurl\":\"" + url + "\",\"cycletime\":\"60\"}"; },
     "downurl or cycletime isNull", false},
    {"DownUrlAsObject", [](const std::string&) { return std::string("{\"downurl\":{},\"cycletime\":5}"); },
     "downurl or cycletime isNull", false},
    {"NotAnObject", [](const std::string& url) { return "[\"" + url + "\",5]"; }, "downurl or cycletime isNull", false},
    {"TrailingBytes", [](const std::string& url) { return "{\"downurl\":\"" + url + "\",\"cycletime\":5} x"; },
     "downurl or cycletime isNull", false},
};

class Policy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(Policy, ReadEachPass) {
    UpdateBench bench;
    bench.serveReply("{}");
    // A null builder means no policy file is written at all.
    if (GetParam().text) bench.writePolicyText(GetParam().text(bench.downUrl()));
    bench.runPasses(1);
    EXPECT_EQ(bench.queries(), GetParam().queries ? 1 : 0);
    // Lines are checked only when no query is expected, because a querying pass logs more lines of
    // its own.
    if (!GetParam().queries) {
        EXPECT_EQ(bench.lines(),
                  GetParam().line.empty() ? std::vector<std::string>{} : std::vector<std::string>{GetParam().line});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Policy, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

// The policy path is a symbolic link to a valid policy, and the pass must neither query nor log,
// just as if there were no file.
TEST(PolicyFile, LinkIsNotFollowed) {
    UpdateBench bench;
    bench.serveReply("{}");
    const std::string real = bench.directory() + "/real.conf";
    vektest::writeFile(real, "{\"downurl\":\"" + bench.downUrl() + "\",\"cycletime\":5}");
    ASSERT_EQ(symlink(real.c_str(), bench.policyFile().c_str()), 0);
    bench.runPasses(1);
    EXPECT_EQ(bench.queries(), 0);
    EXPECT_TRUE(bench.lines().empty());
}

// A process holding the exclusive lock, until told to let go.
class LockHolder {
public:
    // The child opens the file read-only, takes LOCK_EX and sends 'y' or 'n' on the ready pipe,
    // then waits on the release pipe. The parent blocks until that byte arrives, so locked() is
    // settled when construction returns. If a pipe fails, pid_ stays -1 and locked() is false.
    explicit LockHolder(const std::string& path) {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(release[1]);  // so the parent's close ends the wait below
            const int fd = open(path.c_str(), O_RDONLY);
            // If open fails, fd is -1, flock fails and 'n' is sent.
            char byte = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            if (read(release[0], &byte, 1) < 0) _exit(1);
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before writing makes read() return
        // 0, and locked_ stays false.
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char byte = 0;
        locked_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
    }
    ~LockHolder() { letGo(); }
    bool locked() const { return locked_; }
    // Closing the release end gives the child EOF and it exits; it is then reaped. Setting pid_ to
    // -1 makes a second call, such as the destructor's, do nothing.
    void letGo() {
        if (pid_ <= 0) return;
        close(release_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST(PolicyFile, LockedByAnotherProcessSkipsThePassUntilReleased) {
    UpdateBench bench;
    bench.serveReply("{}");
    bench.writePolicy(5);
    LockHolder holder(bench.policyFile());
    ASSERT_TRUE(holder.locked());
    // While the lock is held, each pass logs "flock failed ..." and returns instead of waiting, so
    // both passes finish.
    bench.runPasses(2);
    EXPECT_EQ(bench.lines(), (std::vector<std::string>{"flock failed ...", "flock failed ..."}));
    holder.letGo();
    // After release, the 5-second cycle is one pass, so the very next pass queries.
    bench.runPasses(1);
    EXPECT_EQ(bench.queries(), 1);
}

// Sets the policy the way a page does: the host's own "setdolvdownloadpolicy" command.
void setPolicyThroughTheHost(const std::string& path, const std::string& text) {
    // getPortalContent allocates the reply, which is copied into answer and then released with
    // std::free.
    char* reply = nullptr;
    const int length = [&] {
        // VEK_DOWN_CONF names the bench's policy file only for the duration of this lambda.
        const vektest::ScopedSetting policy("VEK_DOWN_CONF", path);
        return getPortalContent(("setdolvdownloadpolicy:" + text).c_str(), &reply);
    }();
    ASSERT_GT(length, 0);
    const std::string answer(reply, static_cast<size_t>(length));
    std::free(reply);
    // A successful set answers with "value" : 1, and the whole answer is printed if the check
    // fails.
    EXPECT_NE(answer.find("\"value\" : 1"), std::string::npos) << answer;
}

TEST(PolicyFile, PolicyRewrittenByTheHostIsReadByTheNextPass) {
    UpdateBench bench;
    bench.serveReply("{}");
    // A cycletime of 0 never queries, so the three passes make no query before the host rewrites
    // the policy.
    bench.writePolicy(0);
    bench.runPasses(3);
    EXPECT_EQ(bench.queries(), 0);
    setPolicyThroughTheHost(bench.policyFile(), "{\"downurl\":\"" + bench.downUrl() + "\",\"cycletime\":10}");
    bench.runPasses(1);
    EXPECT_EQ(bench.queries(), 1);
    EXPECT_TRUE(bench.logged("[dolvclienthost update ...] URL: [" + bench.downUrl() + "] CycleTime[10s]"));
}

}  // namespace
