// The asynchronous log manager, exercised in child processes: the manager is one
// per process and takes its file and level from the environment at its first use.
#include "DebugLogMgr.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

namespace {

class LogManager : public ::testing::Test {
protected:
    void SetUp() override { log = dir.file("logs/QXLog.txt"); }

    // Runs `body` in a child whose manager writes `log`; the child ends with exit(),
    // as a program does.
    void runLogging(const std::function<void()>& body, const std::string& ini = "") {
        vektest::ProcessResult r = vektest::runInChild([&] {
            setenv("VEK_LOG_FILE", log.c_str(), 1);
            setenv("VEK_LOG_INI", ini.empty() ? dir.file("absent.ini").c_str() : ini.c_str(), 1);
            body();
            std::exit(0);
            return 0;
        }, std::chrono::seconds(60));
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timedOut ? " (timed out)" : "");
        ASSERT_EQ(r.exitCode, 0);
    }

    // The entries of the log file, after its byte-order mark.
    std::vector<std::string> entries() {
        std::string text = vektest::readFile(log);
        EXPECT_EQ(text.substr(0, 2), "\xFF\xFE");
        std::vector<std::string> out;
        size_t pos = 2;
        for (;;) {
            size_t end = text.find("\r\n\r\n", pos);
            if (end == std::string::npos) break;
            out.push_back(text.substr(pos, end - pos));
            pos = end + 4;
        }
        EXPECT_EQ(pos, text.size()) << "text after the last entry end";
        return out;
    }

    vektest::TempDir dir;
    std::string log;
};

const std::regex kEntry(
    R"(\[(INFO|ERROR)\] \[P(\d{4,})\] \[T(-?\d{4,})\] \[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d):(\d{3,6})\] )"
    R"(\[([^\]]*?)(?:-([A-Za-z_]\w*))?\((\d+)\)\]: (.*))");

void logFromANamedFunction() { VEK_LOG_INFO(L"user %s has %d keys", L"\u00e9milie", 3); }

TEST_F(LogManager, EntryLayoutParsesBack) {
    pid_t child = 0;
    runLogging([&] {
        logFromANamedFunction();
        CDebugLogMgr::MacroHelper(L"[ERROR] ", 3, L"plain.cpp", nullptr, 42)(L"no function %ls", L"here");
        CDebugLogMgr::MacroHelper(L"[ERROR] ", 3, nullptr, L"", 7)(L"no file");
        std::string pidText = std::to_string(getpid());
        vektest::writeFile(dir.file("pid"), pidText);
    });
    child = std::stoi(vektest::readFile(dir.file("pid")));
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 3u);

    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[0], m, kEntry)) << all[0];
    EXPECT_EQ(m[1].str(), "INFO");
    EXPECT_EQ(std::stoi(m[2]), child);
    EXPECT_EQ(m[11].str(), __FILE__);
    EXPECT_EQ(m[12].str(), "logFromANamedFunction");
    EXPECT_EQ(m[14].str(), "user \xc3\xa9milie has 3 keys");
    const int month = std::stoi(m[5]), day = std::stoi(m[6]), hour = std::stoi(m[7]);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23);
    EXPECT_LE(std::stoi(m[10]), 999999);

    ASSERT_TRUE(std::regex_match(all[1], m, kEntry)) << all[1];
    EXPECT_EQ(m[1].str(), "ERROR");
    EXPECT_EQ(m[11].str(), "plain.cpp");
    EXPECT_FALSE(m[12].matched);
    EXPECT_EQ(m[13].str(), "42");
    EXPECT_EQ(m[14].str(), "no function here");

    ASSERT_TRUE(std::regex_match(all[2], m, kEntry)) << all[2];
    EXPECT_EQ(m[11].str(), "");
    EXPECT_EQ(m[14].str(), "no file");
}

TEST_F(LogManager, LineNumbersAndFunctionNamesComeFromTheCallSite) {
    int line = 0;
    runLogging([&] {
        line = __LINE__ + 1;
        VEK_LOG_ERROR(L"x");
        vektest::writeFile(dir.file("line"), std::to_string(line));
    });
    std::smatch m;
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(std::regex_match(all[0], m, kEntry));
    EXPECT_EQ(m[13].str(), vektest::readFile(dir.file("line")));
}

TEST_F(LogManager, LevelFromTheIniFile) {
    struct Case {
        const char* ini;  // NULL: no file
        bool info, error;
    } cases[] = {
        {nullptr, true, true},
        {"[loginfo]\nlogLevel=1\n", true, true},
        {"[loginfo]\nlogLevel=2\n", false, true},
        {"[loginfo]\nlogLevel=3\n", false, true},
        {"[loginfo]\nlogLevel=4\n", false, false},
        {"[other]\nlogLevel=4\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no ini");
        unlink(log.c_str());
        std::string ini;
        if (c.ini) {
            ini = dir.file("log.ini");
            vektest::writeFile(ini, c.ini);
        }
        runLogging([] {
            VEK_LOG_INFO(L"info line");
            VEK_LOG_ERROR(L"error line");
        }, ini);
        const std::string text = vektest::readFile(log);
        EXPECT_EQ(text.find("info line") != std::string::npos, c.info);
        EXPECT_EQ(text.find("error line") != std::string::npos, c.error);
    }
}

TEST_F(LogManager, LongMessagesKeepTheirFirst8191Characters) {
    runLogging([] {
        std::wstring longText(10000, L'y');
        VEK_LOG_INFO(L"%ls", longText.c_str());
    });
    std::smatch m;
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(std::regex_match(all[0], m, kEntry));
    EXPECT_EQ(m[14].str(), std::string(8191, 'y'));
}

// "proc P thread T seq S" followed by a fixed filler, so torn entries show.
const std::string kFiller(150, '#');

TEST_F(LogManager, TwoProcessesOfEightThreadsLoseAndTearNothing) {
    const int kThreads = 8, kLines = 1500;
    auto logger = [&](int proc) {
        vektest::ProcessResult r = vektest::runInChild([&] {
            setenv("VEK_LOG_FILE", log.c_str(), 1);
            setenv("VEK_LOG_INI", dir.file("absent.ini").c_str(), 1);
            std::vector<std::thread> threads;
            const std::wstring filler(kFiller.begin(), kFiller.end());
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kLines; ++i) VEK_LOG_INFO(L"proc %d thread %d seq %d %ls", proc, t, i, filler.c_str());
                });
            }
            for (auto& th : threads) th.join();
            std::exit(0);
            return 0;
        });
        return r.exited && r.exitCode == 0;
    };
    auto first = std::async(std::launch::async, logger, 0);
    auto second = std::async(std::launch::async, logger, 1);
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());

    const std::regex message(R"(proc (\d) thread (\d) seq (\d+) (#+))");
    std::set<std::tuple<int, int, int>> seen;
    std::map<std::pair<int, int>, int> lastSeq;
    std::smatch m, mm;
    for (const std::string& e : entries()) {
        ASSERT_TRUE(std::regex_match(e, m, kEntry)) << e.substr(0, 200);
        const std::string text = m[14];
        ASSERT_TRUE(std::regex_match(text, mm, message)) << text.substr(0, 200);
        EXPECT_EQ(mm[4].length(), static_cast<long>(kFiller.size()));
        const int proc = std::stoi(mm[1]), thread = std::stoi(mm[2]), seq = std::stoi(mm[3]);
        EXPECT_TRUE(seen.insert({proc, thread, seq}).second) << "duplicate " << text.substr(0, 40);
        // One thread's lines keep their order.
        auto key = std::make_pair(proc, thread);
        auto it = lastSeq.find(key);
        if (it != lastSeq.end()) {
            EXPECT_GT(seq, it->second);
        }
        lastSeq[key] = seq;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kThreads * kLines));
}

TEST_F(LogManager, LinesQueuedJustBeforeExitAreWritten) {
    runLogging([] {
        for (int i = 0; i < 20000; ++i) VEK_LOG_INFO(L"line %d", i);
    });
    EXPECT_EQ(entries().size(), 20000u);
}

TEST_F(LogManager, LinesLoggedDuringExitAfterTheWriterStoppedAreWrittenByTheCaller) {
    runLogging([] {
        // Registered before the manager exists, so it runs after the manager's own
        // exit handler has stopped the writer (handlers run in reverse order).
        atexit([] { VEK_LOG_INFO(L"from an exit handler"); });
        VEK_LOG_INFO(L"before exit");
    });
    const std::string text = vektest::readFile(log);
    EXPECT_NE(text.find("before exit"), std::string::npos);
    EXPECT_NE(text.find("from an exit handler"), std::string::npos);
}

TEST_F(LogManager, AForkedChildLogsWithItsOwnWriterAndDuplicatesNothing) {
    runLogging([&] {
        for (int i = 0; i < 3000; ++i) VEK_LOG_INFO(L"parent %d", i);
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 100; ++i) VEK_LOG_INFO(L"child %d", i);
            std::exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        VEK_LOG_INFO(L"parent after the child");
    });
    std::multiset<std::string> messages;
    std::smatch m;
    for (const std::string& e : entries()) {
        ASSERT_TRUE(std::regex_match(e, m, kEntry));
        messages.insert(m[14]);
    }
    EXPECT_EQ(messages.size(), 3000u + 100u + 1u);
    for (const std::string& text : {std::string("parent 0"), std::string("parent 2999"), std::string("child 99"),
                                    std::string("parent after the child")}) {
        EXPECT_EQ(messages.count(text), 1u) << text;
    }
}

TEST_F(LogManager, ASymlinkAtTheLogPathIsNotFollowed) {
    const std::string victim = dir.file("victim");
    vektest::writeFile(victim, "precious");
    mkdir(dir.file("logs").c_str(), 0755);
    ASSERT_EQ(0, symlink(victim.c_str(), log.c_str()));
    runLogging([] { VEK_LOG_INFO(L"diverted line"); });
    EXPECT_EQ(vektest::readFile(victim), "precious");
    // The line went to a time-stamped file beside the refused one.
    std::string diverted;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("logs"))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("QXLog.txt.", 0) == 0) diverted = vektest::readFile(entry.path().string());
    }
    EXPECT_NE(diverted.find("diverted line"), std::string::npos);
}

TEST_F(LogManager, AnOversizedLogIsAppendedToAndNeverCut) {
    mkdir(dir.file("logs").c_str(), 0755);
    const std::string big(3 * 1024 * 1024, 'o');
    vektest::writeFile(log, big);
    runLogging([] { VEK_LOG_INFO(L"appended"); });
    const std::string text = vektest::readFile(log);
    EXPECT_EQ(text.compare(0, big.size(), big), 0);
    EXPECT_NE(text.find("appended\r\n\r\n", big.size()), std::string::npos);
}

}  // namespace
