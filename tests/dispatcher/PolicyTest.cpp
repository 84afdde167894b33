// "setdolvdownloadpolicy": which texts reach the update policy file (only what the
// update daemon's reader takes whole), that they arrive byte for byte, and that a
// reader holding the file's lock never sees it empty or mixed while two processes
// write it.
#include "DispatcherFixture.h"

#include "PortalContent.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

namespace vektest {
namespace {

using namespace std::chrono_literals;

// Written before each case. A refused text must leave these exact bytes in the file.
const char kEarlier[] = "earlier policy, longer than any of the new ones so a missing truncate shows: 0123456789";

// A valid policy of exactly `size` bytes (the URL's path is padded).
std::string PolicyOfSize(size_t size) {
    // The head is 36 bytes and the tail 17, so PolicyOfSize(198) pads the path with 145 'p' bytes
    // and PolicyOfSize(199) with 146.
    const std::string head = R"({"downurl":"https://updates.example/)";
    const std::string tail = R"(","cycletime":60})";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// `written` means the reply is 1 and the file then holds `text` byte for byte. Otherwise the reply
// is 0 and the earlier content stays.
struct PolicyCase {
    const char* name;
    std::string text;
    bool written;
};

// Prints only the name, so a failure message shows the case rather than the whole text.
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

// Bounds the accepted texts: 198 bytes passes and 199 fails. Any line break, trailing byte,
// non-integer period, non-http(s) scheme, query, duplicate key or missing field is refused.
const PolicyCase kPolicyCases[] = {
    {"http", R"({"downurl":"http://updates.example/dolv","cycletime":60})", true},
    {"https_spaced_extra_keys", R"({ "downurl" : "https://u.example", "cycletime" : 0, "note" : [1, {"a": null}] })",
     true},
    {"negative_period", R"({"downurl":"https://u.example","cycletime":-5})", true},
    {"exactly_198_bytes", PolicyOfSize(198), true},
    {"199_bytes", PolicyOfSize(199), false},
    {"two_lines", "{\"downurl\":\"https://u.example\",\n\"cycletime\":60}", false},
    {"line_end", "{\"downurl\":\"https://u.example\",\"cycletime\":60}\n", false},
    {"carriage_return", "{\"downurl\":\"https://u.example\",\"cycletime\":60}\r", false},
    {"period_as_text", R"({"downurl":"https://u.example","cycletime":"60"})", false},
    {"period_fraction", R"({"downurl":"https://u.example","cycletime":60.5})", false},
    {"period_real", R"({"downurl":"https://u.example","cycletime":60.0})", false},
    {"period_beyond_int", R"({"downurl":"https://u.example","cycletime":4294967296})", false},
    {"period_boolean", R"({"downurl":"https://u.example","cycletime":true})", false},
    {"url_ftp", R"({"downurl":"ftp://u.example","cycletime":60})", false},
    {"url_capitals", R"({"downurl":"HTTPS://u.example","cycletime":60})", false},
    {"url_query", R"({"downurl":"https://u.example/x?a=1","cycletime":60})", false},
    {"url_number", R"({"downurl":5,"cycletime":60})", false},
    {"url_object", R"({"downurl":{"a":"https://u"},"cycletime":60})", false},
    {"trailing_text", R"({"downurl":"https://u.example","cycletime":60}x)", false},
    {"trailing_comment", R"({"downurl":"https://u.example","cycletime":60}//c)", false},
    {"duplicate_key", R"({"downurl":"https://u.example","cycletime":60,"cycletime":1})", false},
    {"period_missing", R"({"downurl":"https://u.example"})", false},
    {"period_null", R"({"downurl":"https://u.example","cycletime":null})", false},
    {"url_null", R"({"downurl":null,"cycletime":60})", false},
    {"array_root", R"([{"downurl":"https://u.example","cycletime":60}])", false},
    {"empty", "", false},
};

class Policy : public DispatcherTest, public ::testing::WithParamInterface<PolicyCase> {};

// No toolkit call is expected, so the policy command needs no handle. The case never calls
// initialize.
TEST_P(Policy, OnlyWholeReadablePoliciesAreWritten) {
    writeFile(policyFile(), kEarlier);
    const Json::Value reply = portalValue("setdolvdownloadpolicy:" + GetParam().text);
    EXPECT_EQ(reply, Json::Value(GetParam().written ? 1 : 0));
    EXPECT_EQ(readFile(policyFile()), GetParam().written ? GetParam().text : std::string(kEarlier));
    EXPECT_TRUE(fake().calls().empty());
}

// Each case's name becomes its test name, so names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, Policy, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

// Points the policy variable at a fresh directory for each case and restores it in TearDown before
// the base TearDown runs. `saved` is read at construction, which happens before SetUp changes the
// variable.
class PolicyFile : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        setenv("VEK_DOWN_CONF", dir.file("down.conf").c_str(), 1);
    }
    void TearDown() override {
        setenv("VEK_DOWN_CONF", saved.c_str(), 1);
        DispatcherTest::TearDown();
    }

    const std::string saved = policyFile();
    TempDir dir;
    const std::string valid = R"({"downurl":"https://u.example","cycletime":60})";
};

TEST_F(PolicyFile, CreatedWithMode0644) {
    // Fixing the umask at 022 makes the created mode independent of the environment's umask. The
    // old mask is put back right after.
    const mode_t mask = umask(022);
    EXPECT_EQ(portalValue("setdolvdownloadpolicy:" + valid), Json::Value(1));
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(dir.file("down.conf").c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(dir.file("down.conf")), valid);
}

// A symlink at the policy path must be refused with 0, and its target left untouched.
TEST_F(PolicyFile, NeverWrittenThroughALinkNorIntoAMissingDirectory) {
    writeFile(dir.file("target"), kEarlier);
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("down.conf").c_str()), 0);
    EXPECT_EQ(portalValue("setdolvdownloadpolicy:" + valid), Json::Value(0));
    EXPECT_EQ(readFile(dir.file("target")), kEarlier);

    // A path under a directory that does not exist is also refused, and the directory must not be
    // created.
    setenv("VEK_DOWN_CONF", dir.file("absent/down.conf").c_str(), 1);
    EXPECT_EQ(portalValue("setdolvdownloadpolicy:" + valid), Json::Value(0));
    EXPECT_FALSE(fileExists(dir.file("absent")));
}

// Two writer processes with texts of different lengths, one reader that takes the
// lock as the update daemon does: every read is one whole text.
TEST_F(PolicyFile, LockingReaderSeesOneWholeTextWhileTwoProcessesWrite) {
    constexpr int kRounds = 500;
    const std::string texts[2] = {
        R"({"downurl":"https://first.example/a/much/longer/path/for/the/update/service","cycletime":3600})",
        R"({"downurl":"http://second.example","cycletime":7})"};
    // Seeded with a whole text so the reader's first open finds a valid file.
    writeFile(dir.file("down.conf"), texts[0]);

    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        // Each writer is a separate process running its own dispatcher. _exit skips the atexit
        // handlers and static destructors inherited from the test program. The exit code is 1 if
        // any reply lacked the value 1.
        writers[w] = fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            int refused = 0;
            for (int round = 0; round < kRounds; ++round) {
                char* out = nullptr;
                const int n = getPortalContent(("setdolvdownloadpolicy:" + texts[w]).c_str(), &out);
                if (std::string(out, n).find("\"value\" : 1") == std::string::npos) ++refused;
                std::free(out);
            }
            _exit(refused == 0 ? 0 : 1);
        }
    }

    int bad = 0;
    std::string example;
    for (int round = 0; round < kRounds; ++round) {
        // Reads the file the way the update daemon does, taking an exclusive flock and reading to
        // the end of the file before unlocking.
        const int fd = open(dir.file("down.conf").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        std::string content;
        char chunk[512];
        for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) content.append(chunk, static_cast<size_t>(got));
        flock(fd, LOCK_UN);
        close(fd);
        // Anything but exactly one of the two texts counts as bad. This includes an empty file, a
        // cut text, or the shorter text followed by the longer one's tail. The last such content
        // is kept for the message.
        if (content != texts[0] && content != texts[1]) {
            ++bad;
            example = content;
        }
    }
    for (pid_t writer : writers) {
        // Writers are reaped only after the reader's rounds. Each has up to 120 seconds to finish.
        const ProcessResult result = waitForExit(writer, 120s);
        EXPECT_TRUE(result.exited && result.exitCode == 0) << "a writer was refused or did not finish";
    }
    EXPECT_EQ(bad, 0) << "e.g. \"" << example << "\"";
}

}  // namespace
}  // namespace vektest
