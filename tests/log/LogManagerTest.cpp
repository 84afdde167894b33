// The asynchronous log manager, exercised in child processes: the manager is one
// per process and takes its file and level from the environment at its first use.
#include "DebugLogMgr.h"
#include "PlantedLogPath.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace {

// Every test gets a fresh TempDir. The log sits under a logs/ subdirectory that nothing creates
// beforehand, so the manager has to make it.
class LogManager : public ::testing::Test {
protected:
    void SetUp() override { log = dir.file("logs/QXLog.txt"); }

    // Runs `body` in a child whose manager writes `log`; the child ends with exit(),
    // as a program does.
    void runLogging(const std::function<void()>& body, const std::string& ini = "",
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // The variables are set before body runs, so the manager, created at the child's first log
        // call, sees them. An empty ini points VEK_LOG_INI at a file that is never made, which the
        // level table treats as having no ini.
        vektest::ProcessResult r = vektest::runInChild(
            [&] {
                setenv("VEK_LOG_FILE", log.c_str(), 1);
                setenv("VEK_LOG_INI", ini.empty() ? dir.file("absent.ini").c_str() : ini.c_str(), 1);
                body();
                // exit() runs the exit handlers and static destructors, which is how queued lines
                // get flushed. The return only satisfies the lambda's int result.
                std::exit(0);
                return 0;
            },
            timeout);
        // A child killed by a signal or by the timeout has exited false, so its exit code is never
        // read.
        ASSERT_TRUE(r.exited) << "signal " << r.signal << (r.timedOut ? " (timed out)" : "");
        ASSERT_EQ(r.exitCode, 0);
    }

    // True once `text` is in the log file, within `limit`.
    bool logShows(const std::string& text, std::chrono::milliseconds limit) {
        // waitFor polls by reading the whole file again each time until the text shows up or the
        // limit passes.
        return vektest::waitFor([&] { return vektest::readFile(log).find(text) != std::string::npos; }, limit);
    }

    // The entries of the log file, after its byte-order mark.
    std::vector<std::string> entries() {
        // Entries end with "\r\n\r\n". For example, "\xFF\xFE" followed by "A\r\n\r\nB\r\n\r\n"
        // gives {"A", "B"}, with pos ending at the text size. A trailing partial entry leaves pos
        // short and fails the check.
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

// One entry split into its parts; false when it does not have the entry layout.
struct Entry {
    std::string type;
    long pid = 0, tid = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0, line = 0;
    std::string file, function, message;
};

// p walks the layout "[TYPE] [Ppid] [Ttid] [year-month-day hour:minute:second:micro]
// [place(line)]: message". Any mismatch returns false, with out partly filled.
bool parseEntry(const std::string& e, Entry& out) {
    size_t p = 0;
    auto literal = [&](const char* text) {
        const size_t n = strlen(text);
        if (e.compare(p, n, text) != 0) return false;
        p += n;
        return true;
    };
    // A decimal number of at least `width` characters (sign included), as "%0<width>d" prints.
    auto number = [&](long& value, size_t width) {
        const size_t start = p;
        if (p < e.size() && e[p] == '-') ++p;
        const size_t digits = p;
        while (p < e.size() && isdigit(static_cast<unsigned char>(e[p]))) ++p;
        if (p == digits || p - start < width) return false;
        value = std::stol(e.substr(start, p - start));
        return true;
    };
    if (literal("[INFO] ")) {
        out.type = "INFO";
    } else if (literal("[ERROR] ")) {
        out.type = "ERROR";
    } else {
        return false;
    }
    if (!(literal("[P") && number(out.pid, 4) && literal("] [T") && number(out.tid, 4) && literal("] [") &&
          number(out.year, 4) && literal("-") && number(out.month, 2) && literal("-") && number(out.day, 2) &&
          literal(" ") && number(out.hour, 2) && literal(":") && number(out.minute, 2) && literal(":") &&
          number(out.second, 2) && literal(":") && number(out.micro, 3) && literal("] [")))
        return false;
    // The first ")]: " after the time ends the place. The last '(' before it starts the line
    // number, so parentheses earlier in the file name are harmless.
    const size_t close = e.find(")]: ", p);
    const size_t open = e.rfind('(', close);
    if (close == std::string::npos || open == std::string::npos || open < p) return false;
    size_t q = open + 1;
    // The swap makes number() parse from just after '(' while q keeps where the place starts.
    // Requiring p == close makes the digits fill the parentheses exactly.
    std::swap(p, q);
    if (!number(out.line, 1) || p != close) return false;
    std::string place = e.substr(q, open - q);
    // The split happens only at the last '-' followed by identifier characters alone. "x-logFrom"
    // splits into file "x" and function "logFrom", while "a-b.cpp" stays whole as the file because
    // of the '.'.
    const size_t dash = place.rfind('-');
    if (dash != std::string::npos && dash + 1 < place.size() &&
        place.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", dash + 1) ==
            std::string::npos) {
        out.function = place.substr(dash + 1);
        place.resize(dash);
    }
    out.file = place;
    // Four characters are skipped: the ")]: " found above.
    out.message = e.substr(close + 4);
    return true;
}

// A named function, so the entry's place carries both this file's __FILE__ and the function name.
void logFromANamedFunction() { VEK_LOG_INFO(L"user %s has %d keys", L"\u00e9milie", 3); }

// Lines logged while the writer drains, waits for more or falls asleep all reach the
// file without a later line to push them: each, logged from at once to well past the
// writer's wait after the one before, is in the file within a second.
TEST_F(LogManager, EveryLineReachesTheFileWithoutALaterOne) {
    // Each of 48 lines must show within a second before the next is logged, with gaps cycling 0 to
    // 11 ms. _exit(1) skips the exit handlers, so the manager's flush at exit cannot make up for a
    // stuck line.
    runLogging([&] {
        for (int i = 0; i < 48; ++i) {
            VEK_LOG_INFO(L"spaced line %d", i);
            const std::string entry = "spaced line " + std::to_string(i) + "\r\n\r\n";
            if (!logShows(entry, std::chrono::seconds(1))) _exit(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 12));
        }
    });
}

TEST_F(LogManager, EntryLayoutParsesBack) {
    pid_t child = 0;
    runLogging([&] {
        logFromANamedFunction();
        // Called directly, with a null function and, further down, a null file, so the layout
        // without those parts gets checked.
        CDebugLogMgr::MacroHelper(L"[ERROR] ", 3, L"plain.cpp", nullptr, 42)(L"no function %ls", L"here");
        CDebugLogMgr::MacroHelper(L"[ERROR] ", 3, nullptr, L"", 7)(L"no file");
        // The child writes its pid to a file, because variables changed in the child are not
        // visible to the parent.
        std::string pidText = std::to_string(getpid());
        vektest::writeFile(dir.file("pid"), pidText);
    });
    child = std::stoi(vektest::readFile(dir.file("pid")));
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 3u);

    Entry m;
    ASSERT_TRUE(parseEntry(all[0], m)) << all[0];
    EXPECT_EQ(m.type, "INFO");
    EXPECT_EQ(m.pid, child);
    EXPECT_EQ(m.file, __FILE__);
    EXPECT_EQ(m.function, "logFromANamedFunction");
    // The wide argument comes out UTF-8 encoded in the file.
    EXPECT_EQ(m.message, "user \xc3\xa9milie has 3 keys");
    EXPECT_TRUE(m.month >= 1 && m.month <= 12 && m.day >= 1 && m.day <= 31 && m.hour <= 23 && m.minute <= 59);
    EXPECT_LE(m.micro, 999999);
    EXPECT_LE(m.year, 9999);
    EXPECT_GE(m.year, 2024);

    m = Entry();
    ASSERT_TRUE(parseEntry(all[1], m)) << all[1];
    EXPECT_EQ(m.type, "ERROR");
    EXPECT_EQ(m.file, "plain.cpp");
    EXPECT_EQ(m.function, "");
    EXPECT_EQ(m.line, 42);
    EXPECT_EQ(m.message, "no function here");
    // With no function, the place is the bare file name followed by the line in parentheses.
    EXPECT_NE(all[1].find("[plain.cpp(42)]: "), std::string::npos);

    m = Entry();
    ASSERT_TRUE(parseEntry(all[2], m)) << all[2];
    EXPECT_EQ(m.file, "");
    EXPECT_EQ(m.message, "no file");
}

TEST_F(LogManager, LineNumbersComeFromTheCallSite) {
    int line = 0;
    runLogging([&] {
        // The line is computed in the child and passed back through a file, as the pid is above.
        // It names the line of the macro below.
        line = __LINE__ + 1;
        VEK_LOG_ERROR(L"x");
        vektest::writeFile(dir.file("line"), std::to_string(line));
    });
    Entry m;
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(parseEntry(all[0], m));
    EXPECT_EQ(std::to_string(m.line), vektest::readFile(dir.file("line")));
}

// logLevel 1 keeps both lines, 2 and 3 drop info only, and 4 drops both. A logLevel outside the
// [loginfo] section counts as no setting.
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
        // Removing the log first means each case reads only the lines of its own child.
        unlink(log.c_str());
        std::string ini;
        if (c.ini) {
            ini = dir.file("log.ini");
            vektest::writeFile(ini, c.ini);
        }
        runLogging(
            [] {
                VEK_LOG_INFO(L"info line");
                VEK_LOG_ERROR(L"error line");
            },
            ini);
        const std::string text = vektest::readFile(log);
        EXPECT_EQ(text.find("info line") != std::string::npos, c.info);
        EXPECT_EQ(text.find("error line") != std::string::npos, c.error);
    }
}

// 10000 characters are logged and only the first 8191 come back.
TEST_F(LogManager, LongMessagesKeepTheirFirst8191Characters) {
    runLogging([] {
        std::wstring longText(10000, L'y');
        VEK_LOG_INFO(L"%ls", longText.c_str());
    });
    Entry m;
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(parseEntry(all[0], m));
    EXPECT_EQ(m.message, std::string(8191, 'y'));
}

// The 5000-character message comes first, so any text left over from it would show in the second
// entry. Even the message the formatter stops on must still produce an entry.
TEST_F(LogManager, AMessageTheFormatterGivesUpOnCarriesNoStaleText) {
    runLogging([] {
        VEK_LOG_INFO(L"%ls", std::wstring(5000, L'z').c_str());
        // A narrow argument that is not valid in the locale stops the formatter part way.
        CDebugLogMgr::MacroHelper(L"[INFO] ", 1, L"f.cpp", L"", 1)(L"short %hs", "\xff\xfe");
    });
    const std::vector<std::string> all = entries();
    ASSERT_EQ(all.size(), 2u);
    Entry m;
    ASSERT_TRUE(parseEntry(all[1], m)) << all[1].substr(0, 200);
    EXPECT_EQ(m.message.find('z'), std::string::npos) << m.message.substr(0, 80);
}

// "proc P thread T seq S" followed by a fixed filler, so torn entries show.
const std::string kFiller(150, '#');
// Two processes of 8 threads with 1500 lines each, 24000 entries in all.
const int kThreads = 8, kLines = 1500;

TEST_F(LogManager, TwoProcessesOfEightThreadsLoseAndTearNothing) {
    // Both children are forked from this thread (forking from several threads is not
    // safe under the sanitizers) and start together when the gate closes.
    int gate[2];
    // Both children block reading the pipe. When the parent closes the write end the reads return
    // end-of-file at once, and the EINTR loop keeps a signal from releasing a child early.
    ASSERT_EQ(0, pipe(gate));
    pid_t children[2];
    for (int proc = 0; proc < 2; ++proc) {
        children[proc] = fork();
        ASSERT_GE(children[proc], 0);
        if (children[proc] == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            setenv("VEK_LOG_FILE", log.c_str(), 1);
            setenv("VEK_LOG_INI", dir.file("absent.ini").c_str(), 1);
            {
                std::vector<std::thread> threads;
                const std::wstring filler(kFiller.begin(), kFiller.end());
                for (int t = 0; t < kThreads; ++t) {
                    threads.emplace_back([proc, t, &filler] {
                        for (int i = 0; i < kLines; ++i)
                            VEK_LOG_INFO(L"proc %d thread %d seq %d %ls", proc, t, i, filler.c_str());
                    });
                }
                for (auto& th : threads) th.join();
            }
            std::exit(0);
        }
    }
    // Closing the write end here is what opens the gate for both children.
    close(gate[0]);
    close(gate[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t child : children) {
        int status = 0;
        // WNOHANG polling against one shared 60-second deadline. A child still running past it is
        // killed and reaped, so its status fails the assert below.
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << " status " << status;
    }

    std::set<std::tuple<int, int, int>> seen;
    std::map<std::pair<int, int>, int> lastSeq;
    for (const std::string& e : entries()) {
        Entry m;
        ASSERT_TRUE(parseEntry(e, m)) << e.substr(0, 200);
        const std::string& text = m.message;
        int proc = -1, thread = -1, seq = -1, used = 0;
        // %n records how far the scan got, including the space after the sequence number, so the
        // rest must be exactly the filler. A torn entry fails here.
        ASSERT_EQ(sscanf(text.c_str(), "proc %d thread %d seq %d %n", &proc, &thread, &seq, &used), 3) << text;
        ASSERT_EQ(text.substr(static_cast<size_t>(used)), kFiller) << text.substr(0, 200);
        // The set catches duplicates, and the final count of 24000 catches losses.
        EXPECT_TRUE(seen.insert({proc, thread, seq}).second) << "duplicate " << text.substr(0, 40);
        // One thread's lines keep their order.
        auto key = std::make_pair(proc, thread);
        auto it = lastSeq.find(key);
        if (it != lastSeq.end()) {
            // Within one (process, thread) pair, sequence numbers must rise strictly.
            EXPECT_GT(seq, it->second);
        }
        lastSeq[key] = seq;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kThreads * kLines));
}

TEST_F(LogManager, LinesQueuedJustBeforeExitAreWritten) {
    runLogging([] {
        // 20000 lines are queued and the child exits right away, so the exit path must write
        // everything still queued.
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

TEST_F(LogManager, ARemovedLogDirectoryIsMadeAgain) {
    // Removing the whole logs directory after the first line is in it forces the second line to
    // recreate the directory and the file. That file holds only the second entry.
    runLogging([this] {
        VEK_LOG_INFO(L"first line");
        const bool written = logShows("first line", std::chrono::seconds(10));
        if (!written) std::_Exit(3);
        std::filesystem::remove_all(dir.file("logs"));
        VEK_LOG_INFO(L"second line");
    });
    const std::vector<std::string> lines = entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("second line"), std::string::npos);
}

// The writer keeps its file open between batches; a log removed or moved away between
// two lines must not swallow the second one: it lands in a new file at the log's name.
TEST_F(LogManager, ALogRemovedOrMovedAwayBetweenLinesIsMadeAgainAtItsName) {
    struct Case {
        const char* what;
        bool movedAway;
    };
    // The logs directory is removed at the end of each case, so the second case starts without the
    // file the first one left.
    for (const Case& c : {Case{"removed", false}, Case{"moved away", true}}) {
        SCOPED_TRACE(c.what);
        const std::string moved = dir.file("logs/QXLog.old");
        runLogging([&] {
            VEK_LOG_INFO(L"first line");
            const bool written = logShows("first line", std::chrono::seconds(10));
            if (!written) std::_Exit(3);
            // Exit codes 3 and 4 tell which step failed in the child, and _Exit skips the exit
            // handlers.
            if ((c.movedAway ? std::rename(log.c_str(), moved.c_str()) : unlink(log.c_str())) != 0) std::_Exit(4);
            VEK_LOG_INFO(L"second line");
        });
        const std::vector<std::string> lines = entries();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("second line"), std::string::npos);
        // The moved file keeps the first line and never receives the second.
        if (c.movedAway) {
            const std::string old = vektest::readFile(moved);
            EXPECT_NE(old.find("first line"), std::string::npos);
            EXPECT_EQ(old.find("second line"), std::string::npos);
        }
        std::filesystem::remove_all(dir.file("logs"));
    }
}

// A forked child (a per-user service changes its user next) holds no descriptor of the
// parent's open log; its own lines open the log by name.
TEST_F(LogManager, AForkedChildHoldsNoDescriptorOfTheParentsLog) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    runLogging([&] {
        VEK_LOG_INFO(L"parent line");
        const bool written = logShows("parent line", std::chrono::seconds(10));
        if (!written) std::_Exit(3);
        const pid_t pid = fork();
        if (pid == 0) {
            // canonical resolves the log path so it can be compared with the targets of
            // /proc/self/fd. Entries whose link cannot be read yield an empty path instead of
            // throwing.
            const std::string logPath = std::filesystem::canonical(log).string();
            for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                if (std::filesystem::read_symlink(fd.path(), error).string() == logPath) std::_Exit(5);
            }
            VEK_LOG_INFO(L"child line");
            std::exit(0);
        }
        int status = 0;
        // The outer child fails with 6 unless the inner child exited normally with 0.
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::_Exit(6);
    });
    const std::string text = vektest::readFile(log);
    EXPECT_NE(text.find("parent line"), std::string::npos);
    EXPECT_NE(text.find("child line"), std::string::npos);
}

TEST_F(LogManager, AForkedChildLogsWithItsOwnWriterAndDuplicatesNothing) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
    runLogging([&] {
        // 3000 lines are logged just before the fork, so some may still be queued when it happens.
        // The child must not write them a second time.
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
    for (const std::string& e : entries()) {
        Entry m;
        ASSERT_TRUE(parseEntry(e, m)) << e;
        messages.insert(m.message);
    }
    // The multiset keeps repeats, so its size of 3101 fails on a duplicated line as well as on a
    // lost one.
    EXPECT_EQ(messages.size(), 3000u + 100u + 1u);
    for (const std::string& text : {std::string("parent 0"), std::string("parent 2999"), std::string("child 99"),
                                    std::string("parent after the child")}) {
        EXPECT_EQ(messages.count(text), 1u) << text;
    }
}

TEST_F(LogManager, ALinkFifoOrForeignFilePlantedAtTheLogPathIsRefused) {
    const std::string victim = dir.file("victim");
    // Each planted case puts something at the log path. Cases that need root are skipped for other
    // users.
    for (const auto& c : logtest::kPlantedLogPaths) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        std::filesystem::remove_all(dir.file("logs"));
        vektest::writeFile(victim, "precious");
        mkdir(dir.file("logs").c_str(), 0755);
        ASSERT_EQ(0, c.plant(victim, log));
        runLogging([] { VEK_LOG_INFO(L"diverted line"); }, "", std::chrono::seconds(10));
        // When victimIsTheLog, the planted object sits at the log path itself, so that is where
        // "precious" must survive.
        EXPECT_EQ(vektest::readFile(c.victimIsTheLog ? log : victim), "precious");
        // The line went to a time-stamped file beside the refused one.
        std::string diverted;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("logs"))) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 tests whether the name starts with "QXLog.txt.".
            if (name.rfind("QXLog.txt.", 0) == 0) diverted = vektest::readFile(entry.path().string());
        }
        EXPECT_NE(diverted.find("diverted line"), std::string::npos);
    }
}

TEST_F(LogManager, AnOversizedLogIsAppendedToAndNeverCut) {
    mkdir(dir.file("logs").c_str(), 0755);
    // The 3 MiB prefill has no mark. Its bytes must stay unchanged, with the new entry after them.
    const std::string big(3 * 1024 * 1024, 'o');
    vektest::writeFile(log, big);
    runLogging([] { VEK_LOG_INFO(L"appended"); });
    const std::string text = vektest::readFile(log);
    EXPECT_EQ(text.compare(0, big.size(), big), 0);
    EXPECT_NE(text.find("appended\r\n\r\n", big.size()), std::string::npos);
}

}  // namespace
