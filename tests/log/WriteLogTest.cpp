// The synchronous line logger.
#include "PlantedLogPath.h"
#include "PrivatePaths.h"
#include "TestSupport.h"
#include "WriteLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <regex>

namespace {

// Each test gets its own temporary directory and points VEK_LOG_FILE at QXLog.txt inside it for
// the test's lifetime.
class LineLogger : public ::testing::Test {
protected:
    void SetUp() override {
        // The line logger converts in the process locale, which the programs set.
        setlocale(LC_ALL, "C.UTF-8");
    }

    // Forwards printf-style arguments to pv_vlog so a test can choose the message limit
    // explicitly.
    static void vlog(size_t limit, int level, const wchar_t* format, ...) {
        va_list args;
        va_start(args, format);
        pv_vlog(limit, level, format, args);
        va_end(args);
    }

    vektest::TempDir dir;
    // Declared before logSetting because members are initialized in declaration order and
    // logSetting reads log.
    std::string log = dir.file("QXLog.txt");
    vektest::ScopedSetting logSetting{"VEK_LOG_FILE", log};
};

TEST_F(LineLogger, LineLayoutAndLevelTags) {
    struct Case {
        int level;
        const char* tag;
    } cases[] = {{0, "INFO"}, {1, "DEBU"}, {2, "WARN"}, {3, "ERRO"}, {4, "INFO"}, {-1, "INFO"}};
    for (const Case& c : cases) pv_log(c.level, L"narrow %s, wide %ls, %d", "n\xc3\xa9", L"w\u00e9", c.level);
    const std::string text = vektest::readFile(log);
    // Group 1 is the bracketed timestamp, group 2 must equal the pid, group 4 is the four-letter
    // tag, and group 5 is the message up to the newline.
    const std::regex line(R"(\[(\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \S+)\] \[(\d+) (\d+)d\]\[([A-Z]{4})\](.*)\n)");
    auto it = std::sregex_iterator(text.begin(), text.end(), line);
    size_t consumed = 0;
    for (const Case& c : cases) {
        ASSERT_NE(it, std::sregex_iterator()) << "missing line for level " << c.level;
        const std::smatch& m = *it;
        // Each match must start exactly where the previous one ended, so any text between lines
        // fails the test.
        EXPECT_EQ(static_cast<size_t>(m.position(0)), consumed) << "stray text before a line";
        consumed += m.length(0);
        EXPECT_EQ(std::stoi(m[2]), getpid());
        EXPECT_EQ(m[4].str(), c.tag);
        // Both the narrow %s bytes and the wide %ls text, converted in the UTF-8 locale, must come
        // out as the same two bytes c3 a9 for é.
        EXPECT_EQ(m[5].str(), "narrow n\xc3\xa9, wide w\xc3\xa9, " + std::to_string(c.level));
        ++it;
    }
    EXPECT_EQ(consumed, text.size());
}

TEST_F(LineLogger, MessageLimitIsPerDeliverable) {
    struct Case {
        size_t limit;
        size_t kept;
    } cases[] = {{4096, 4095}, {32768, 10000}};
    const std::wstring longText(10000, L'q');
    for (const Case& c : cases) {
        unlink(log.c_str());
        vlog(c.limit, 0, L"%ls", longText.c_str());
        const std::string text = vektest::readFile(log);
        // 6 is the length of "[INFO]", so start is the first character of the message.
        const size_t start = text.find("[INFO]") + 6;
        EXPECT_EQ(text.substr(start), std::string(c.kept, 'q') + "\n") << c.limit;
    }
    unlink(log.c_str());
    // pv_log's own limit must let all 10000 characters through.
    pv_log(0, L"%ls", longText.c_str());
    EXPECT_NE(vektest::readFile(log).find(std::string(10000, 'q') + "\n"), std::string::npos);
}

TEST_F(LineLogger, AnUnopenableLogIsReportedOnStandardOutputOnly) {
    const std::string blocked = dir.file("no/such/dir/QXLog.txt");
    const std::string out = dir.file("stdout.txt");
    // Runs in a child because the test changes the environment and redirects stdout.
    vektest::ProcessResult r = vektest::runInChild([&] {
        setenv("VEK_LOG_FILE", blocked.c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout)) return 1;
        pv_log(0, L"lost");
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(vektest::readFile(out), "system error: error to open log file[" + blocked + "].\n");
    // The missing parent directories must not be created for the log.
    EXPECT_FALSE(vektest::fileExists(blocked));
}

TEST_F(LineLogger, ALinkFifoOrForeignFileAtTheLogPathIsNotWritten) {
    const std::string victim = dir.file("victim");
    for (const auto& c : logtest::kPlantedLogPaths) {
        SCOPED_TRACE(c.what);
        // Handing a file to uid 65534 needs root, so that plant is skipped otherwise.
        if (c.needsRoot && geteuid() != 0) continue;
        unlink(log.c_str());
        vektest::writeFile(victim, "precious");
        ASSERT_EQ(0, c.plant(victim, log));
        vektest::ProcessResult r = vektest::runInChild(
            [&] {
                if (!freopen("/dev/null", "w", stdout)) return 1;
                pv_log(0, L"through the link");
                return 0;
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(0, r.exitCode);
        // For the foreign-file plant the log path itself holds "precious"; for the others the file
        // the link reaches must be unchanged.
        EXPECT_EQ(vektest::readFile(c.victimIsTheLog ? log : victim), "precious");
    }
}

}  // namespace
