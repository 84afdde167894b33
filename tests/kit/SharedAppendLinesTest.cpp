// A shared file's lines through a kept descriptor: every line lands whole and where the
// name leads at the time, what the name no longer leads to gets nothing more, a planted
// link is refused as at the first open, and a fork never inherits a held lock.
#include "PosixKit/SharedAppendLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vektest::TempDir;

// Reads the whole file and splits it on '\n'. A final newline adds no empty last element, so
// "one\ntwo\n" gives {"one", "two"}.
std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(vektest::readFile(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

// 8 threads each append 200 lines of "<thread> " plus 300 'x', 1600 lines in all. A lost line
// changes the count, and a torn or interleaved one changes the text after the first space.
TEST(SharedAppendLines, LinesOfManyThreadsLandWhole) {
    TempDir dir;
    const std::string path = dir.file("trace.log");
    PosixKit::SharedAppendLines file(0600);
    constexpr int kThreads = 8, kLines = 200;
    const std::string payload(300, 'x');
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                if (!file.Append(path, std::to_string(t) + " " + payload)) ++failed;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) EXPECT_EQ(line.substr(line.find(' ') + 1), payload);
    // Masking with 0777 drops the file-type bits, so only the permission bits passed to the
    // constructor are compared.
    struct stat made {};
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
}

// Each step changes what the name leads to, then one line is appended.
TEST(SharedAppendLines, EachLineGoesWhereTheNameLeadsThen) {
    TempDir dir, elsewhere;
    const std::string path = dir.file("trace.log");
    const std::string moved = dir.file("moved.log");
    const std::string victim = elsewhere.file("victim");
    vektest::writeFile(victim, "victim\n");
    PosixKit::SharedAppendLines file(0600);
    // The steps run in order and each builds on the file state the one before left, so they cannot
    // be reordered or run alone.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool appended;
        std::vector<std::string> atPath;  // the file at the name afterwards
    };
    const std::vector<Step> steps = {
        {"made by the first line", [] {}, true, {"one"}},
        {"kept for the next", [] {}, true, {"one", "two"}},
        {"renamed away: a new file at the name",
         [&] { ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0); },
         true,
         {"three"}},
        {"removed: made again", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, true, {"four"}},
        {"a second hard link: refused",
         [&] { ASSERT_EQ(link(path.c_str(), dir.file("alias").c_str()), 0); },
         false,
         {"four"}},
        {"the link gone: appended again",
         [&] { ASSERT_EQ(unlink(dir.file("alias").c_str()), 0); },
         true,
         {"four", "six"}},
        {"a symbolic link planted: refused",
         [&] {
             // The name is freed first so that symlink can create a link to a file in another
             // directory in its place.
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
         },
         false,
         {"victim"}},
    };
    // Step i appends words[i]. "five" and "seven" go with the two refused steps, which is why no
    // expectation lists them.
    const char* words[] = {"one", "two", "three", "four", "five", "six", "seven"};
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        // An ASSERT inside a change lambda only returns from the lambda, so the Append below still
        // runs after a failed setup.
        steps[i].change();
        EXPECT_EQ(file.Append(path, words[i]), steps[i].appended);
        EXPECT_EQ(LinesOf(path), steps[i].atPath);
    }
    // The renamed file keeps exactly the first two lines: once the name led elsewhere, the kept
    // descriptor was not written again.
    EXPECT_EQ(LinesOf(moved), (std::vector<std::string>{"one", "two"})) << "nothing more went to the renamed file";
    // The victim behind the planted link is unchanged, so the link was not followed.
    EXPECT_EQ(vektest::readFile(victim), "victim\n");
}

// Children forked while another thread appends without pause can append at once.
TEST(SharedAppendLines, AChildForkedWhileAnotherThreadAppendsCanAppend) {
    TempDir dir;
    const std::string path = dir.file("trace.log");
    PosixKit::SharedAppendLines file(0600);
    std::atomic<bool> stop{false};
    // The appender loops without pause so that forks land while it is inside Append. A child that
    // hung on a lock held at fork time would show up as a timeout.
    std::thread appender([&] {
        while (!stop) file.Append(path, "parent");
    });
    for (int round = 0; round < 30; ++round) {
        const vektest::ProcessResult child =
            vektest::runInChild([&] { return file.Append(path, "child") ? 0 : 1; }, std::chrono::seconds(5));
        EXPECT_FALSE(child.timedOut) << "round " << round;
        EXPECT_EQ(child.exitCode, 0) << "round " << round;
    }
    stop = true;
    appender.join();
    int children = 0;
    for (const std::string& line : LinesOf(path)) {
        EXPECT_TRUE(line == "parent" || line == "child") << line;
        children += line == "child";
    }
    // Each of the 30 rounds forks one child that appends one line, so exactly 30 "child" lines
    // must be in the file.
    EXPECT_EQ(children, 30);
}

}  // namespace
