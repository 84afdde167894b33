// The software key's file caches on their own: when a file counts as changed, that a
// cache parses each version of a file once even when threads race for it, and that it
// forgets files no listing asks for any more.
#include "FileVersion.h"
#include "Files.h"
#include "ParsedFileCache.h"
#include "SoftKeyHarness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sktest::rewriteKeepingTimes;
using softkey::FileVersion;
using Change = FileVersion::Change;

// One FileVersion follows the file through all the steps in order: each step acts, then refresh
// reports the change since the previous step and content returns the bytes it read.
TEST(FileVersion, SeesEveryChangeOfContent) {
    vektest::TempDir dir;
    const std::string path = dir.file("ui.conf");
    const std::string other = dir.file("other");
    struct Step {
        const char* what;
        std::function<void()> act;
        Change expected;
        const char* content;
    };
    // A rewrite that keeps the size and times still reports Changed, and new times with the same
    // bytes report Unchanged, so the bytes are compared and not only the stamp.
    const std::vector<Step> steps = {
        {"no file yet", [] {}, Change::Missing, ""},
        {"created", [&] { vektest::writeFile(path, "pin=1111\n"); }, Change::Changed, "pin=1111\n"},
        {"left alone", [] {}, Change::Unchanged, "pin=1111\n"},
        {"rewritten in place, same size and times", [&] { rewriteKeepingTimes(path, "pin=2222\n"); }, Change::Changed,
         "pin=2222\n"},
        {"rewritten with the same bytes", [&] { vektest::writeFile(path, "pin=2222\n"); }, Change::Unchanged,
         "pin=2222\n"},
        {"replaced by rename",
         [&] {
             vektest::writeFile(other, "pin=3333\n");
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         },
         Change::Changed, "pin=3333\n"},
        {"removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, Change::Missing, ""},
        {"created again with the old bytes", [&] { vektest::writeFile(path, "pin=3333\n"); }, Change::Changed,
         "pin=3333\n"},
        {"turned into a directory",
         [&] {
             ASSERT_EQ(unlink(path.c_str()), 0);
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         },
         Change::Missing, ""},
    };
    // After Missing, even the old bytes count as Changed, and a directory at the path reads as
    // Missing with empty content.
    FileVersion version;
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(version.refresh(path), step.expected) << step.what;
        EXPECT_EQ(version.content(), step.content) << step.what;
    }
}

TEST(FileVersion, ReadsAgainOnRequestWithoutReportingAChange) {
    vektest::TempDir dir;
    const std::string path = dir.file("f");
    vektest::writeFile(path, "a=1\n");
    FileVersion version;
    // With the second argument set, the file is read again each time; equal bytes still report
    // Unchanged and new bytes Changed.
    EXPECT_EQ(version.refresh(path, true), Change::Changed);
    EXPECT_EQ(version.refresh(path, true), Change::Unchanged);
    rewriteKeepingTimes(path, "a=2\n");
    EXPECT_EQ(version.refresh(path, true), Change::Changed);
    EXPECT_EQ(version.content(), "a=2\n");
}

// Once a file or directory has settled its stamp is trusted, yet every change shows at
// once: a file rewritten with its size and times kept (a prompt's answer, say), an
// entry added to a directory, and a link's target that appears while the directory
// listing the link stays as it was.
TEST(FileVersion, SettledStampsAreTrustedYetEveryChangeShows) {
    vektest::TempDir dir, elsewhere;
    const std::string answers = dir.file("ui.conf");
    vektest::writeFile(answers, "pin=1111\n");
    FileVersion answersVersion;
    EXPECT_EQ(answersVersion.refresh(answers), Change::Changed);
    const std::string plain = dir.file("plain");
    const std::string linked = dir.file("linked");
    const std::string target = elsewhere.file("device");
    ASSERT_EQ(mkdir(plain.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((plain + "/one").c_str(), 0700), 0);
    vektest::writeFile(plain + "/file", "not a directory");
    ASSERT_EQ(mkdir(linked.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), (linked + "/through").c_str()), 0);
    // Reads a directory as a listing of its entries of kind kDirectory; stampCovers is passed
    // through for readListing to set.
    const auto directories = [](const std::string& path, const struct stat& status, std::string& content,
                                bool& stampCovers) {
        return softkey::readListing(path, status, PosixKit::EntryKind::kDirectory, content, stampCovers);
    };
    FileVersion plainListing(directories), linkedListing(directories);
    EXPECT_EQ(plainListing.refresh(plain), Change::Changed);
    EXPECT_EQ(linkedListing.refresh(linked), Change::Changed);
    // Each entry ends in a NUL, and "file" is left out because it is not a directory, so the
    // listing is "one\0", 4 bytes.
    EXPECT_EQ(plainListing.content(), std::string("one\0", 4));
    // through points into elsewhere at a path that does not exist yet.
    EXPECT_EQ(linkedListing.content(), "") << "a dangling link is no directory";

    // Past the settling time, an unchanged stamp is trusted.
    std::this_thread::sleep_for(std::chrono::seconds(FileVersion::kSettleSeconds) + std::chrono::milliseconds(200));
    EXPECT_EQ(answersVersion.refresh(answers), Change::Unchanged);
    rewriteKeepingTimes(answers, "pin=2222\n");
    EXPECT_EQ(answersVersion.refresh(answers), Change::Changed);
    EXPECT_EQ(answersVersion.content(), "pin=2222\n");

    EXPECT_EQ(plainListing.refresh(plain), Change::Unchanged);
    ASSERT_EQ(mkdir((plain + "/two").c_str(), 0700), 0);
    // Adding "two" must show at once, giving "one\0two\0", 8 bytes.
    EXPECT_EQ(plainListing.refresh(plain), Change::Changed);
    EXPECT_EQ(plainListing.content(), std::string("one\0two\0", 8));

    EXPECT_EQ(linkedListing.refresh(linked), Change::Unchanged);
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // linked's own entries are the same as before, but through now reaches a directory, so it is
    // listed.
    EXPECT_EQ(linkedListing.refresh(linked), Change::Changed) << "the link's target appeared";
    EXPECT_EQ(linkedListing.content(), std::string("through\0", 8));
    // splitListing cuts the listing at each NUL.
    EXPECT_EQ(softkey::splitListing(linkedListing.content()), std::vector<std::string>{"through"});

    std::filesystem::remove_all(plain);
    EXPECT_EQ(plainListing.refresh(plain), Change::Missing);
}

// A cache of file lengths that counts its parses.
class CountingCache {
public:
    // Each parse is counted atomically because racing threads may parse at once; empty content
    // yields nullptr, and any other content yields its length.
    CountingCache()
        : cache_([this](const std::string& content) {
              ++parses_;
              return content.empty() ? nullptr : std::make_shared<const size_t>(content.size());
          }) {}
    softkey::ParsedFileCache<size_t>& cache() { return cache_; }
    int parses() const { return parses_; }

private:
    std::atomic<int> parses_{0};
    softkey::ParsedFileCache<size_t> cache_;
};

TEST(ParsedFileCache, ParsesEachVersionOnceWhileThreadsRace) {
    vektest::TempDir dir;
    std::vector<std::string> paths;
    // f0 to f3 hold 1 to 4 bytes, so get on paths[i] must return i + 1.
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.file("f" + std::to_string(i)));
        vektest::writeFile(paths.back(), std::string(static_cast<size_t>(i + 1), 'x'));
    }
    CountingCache counting;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // 8 threads times 100 rounds times 4 files gives 3200 gets, each round closing a listing;
    // every null or wrong length is counted.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round) {
                for (size_t i = 0; i < paths.size(); ++i) {
                    const auto length = counting.cache().get(paths[i]);
                    if (!length || *length != i + 1) ++wrong;
                }
                counting.cache().endListing();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // One parse per file: 4 in all, however the threads raced.
    EXPECT_EQ(counting.parses(), 4) << "a file read by several threads at once was parsed more than once";

    // "y" keeps f0's length of 1 and its times, so only the bytes show the change, and it is
    // parsed a fifth time.
    rewriteKeepingTimes(paths[0], "y");
    const auto changed = counting.cache().get(paths[0]);
    ASSERT_TRUE(changed);
    EXPECT_EQ(counting.parses(), 5);
    ASSERT_EQ(unlink(paths[1].c_str()), 0);
    // A removed file yields nullptr.
    EXPECT_EQ(counting.cache().get(paths[1]), nullptr);
}

TEST(ParsedFileCache, ForgetsFilesNoListingAsksFor) {
    vektest::TempDir dir;
    CountingCache counting;
    auto& cache = counting.cache();
    for (int i = 0; i < 20; ++i) {
        const std::string path = dir.file("f" + std::to_string(i));
        vektest::writeFile(path, "content");
        ASSERT_TRUE(cache.get(path));
    }
    // All 20 files were asked for in this listing, so all 20 stay.
    cache.endListing();
    EXPECT_EQ(cache.size(), 20u);
    const std::string kept = dir.file("f0");
    // For the next kKeptListings listings only f0 is asked for, so the other 19 drop out, and f0
    // is never parsed again.
    for (uint64_t listing = 0; listing < softkey::ParsedFileCache<size_t>::kKeptListings; ++listing) {
        cache.get(kept);
        cache.endListing();
    }
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(counting.parses(), 20) << "the file asked for at every listing stayed parsed";

    // A file that went away is asked for no more and goes too.
    ASSERT_EQ(unlink(kept.c_str()), 0);
    // With f0 gone and no longer asked for, kKeptListings + 1 empty listings drop it too.
    for (uint64_t listing = 0; listing <= softkey::ParsedFileCache<size_t>::kKeptListings; ++listing)
        cache.endListing();
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
