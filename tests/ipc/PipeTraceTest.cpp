// The pipe IPC's trace file: written only while a trusted flag file exists.
#include "PipeIPC.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace {

class PipeTrace : public ::testing::Test {
protected:
    // Points the flag and trace file paths at a fresh temporary directory through the environment.
    // The first test expects a flag created mid-test to take effect on the next call.
    void SetUp() override {
        flag = dir.file("testPipe");
        log = dir.file("pipe.log");
        setenv("VEK_PIPE_TRACE_FLAG", flag.c_str(), 1);
        setenv("VEK_PIPE_LOG", log.c_str(), 1);
    }
    void TearDown() override {
        // Points both variables at paths that do not exist, so later tests in the process do not
        // trace.
        setenv("VEK_PIPE_TRACE_FLAG", "/nonexistent/vek-test-trace-flag", 1);
        setenv("VEK_PIPE_LOG", "/nonexistent/vek-test-pipe.log", 1);
    }
    vektest::TempDir dir;
    std::string flag, log;
};

TEST_F(PipeTrace, NothingIsWrittenUntilTheFlagFileExists) {
    // Called before the flag exists, so the log file must not even be created.
    pv_logEx("first %d", 1);
    EXPECT_FALSE(vektest::fileExists(log));
    vektest::writeFile(flag, "");
    pv_logEx("second %d", 2);
    const std::string text = vektest::readFile(log);
    EXPECT_EQ(text.find("first"), std::string::npos);
    // One line with the process ID, the thread ID (possibly negative), a timestamp with 3 to 6
    // fractional digits, then the formatted text and a newline.
    const std::regex line(R"(\[P\d{4,}\] \[T-?\d{4,}\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3,6}\]: second 2\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(PipeTrace, LongMessagesKeepTheirFirst1023Characters) {
    vektest::writeFile(flag, "");
    const std::string longText(3000, 'x');
    pv_logEx("%s", longText.c_str());
    const std::string text = vektest::readFile(log);
    // The message begins after the first "]: ". The 3000 characters must shrink to 1023, followed
    // by the newline.
    const size_t start = text.find("]: ") + 3;
    EXPECT_EQ(text.substr(start), std::string(1023, 'x') + "\n");
}

TEST_F(PipeTrace, AFlagFileOfAnotherUserIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the flag file away";
    vektest::writeFile(flag, "");
    // Once the flag file belongs to another user, it must count as absent.
    ASSERT_EQ(0, chown(flag.c_str(), 65534, 65534));
    pv_logEx("ignored");
    EXPECT_FALSE(vektest::fileExists(log));
}

TEST_F(PipeTrace, ASymlinkAtTheTraceFileIsNotFollowed) {
    vektest::writeFile(flag, "");
    const std::string victim = dir.file("victim");
    vektest::writeFile(victim, "untouched");
    // The log path is a symlink to victim, and writing a trace line must leave victim's content
    // unchanged.
    ASSERT_EQ(0, symlink(victim.c_str(), log.c_str()));
    pv_logEx("through the link");
    EXPECT_EQ(vektest::readFile(victim), "untouched");
}

}  // namespace
