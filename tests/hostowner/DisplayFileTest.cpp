// DisplayForUser against display files planted in a private /tmp.
#include "DisplayFile.h"
#include "PrivateAccounts.h"
#include "PrivateTmp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

constexpr uid_t kNobody = 65534;  // "nobody" in Debian's passwd
constexpr uid_t kDaemon = 1;      // "daemon"
const std::string kNobodyFile = "/tmp/nobody";

// Writes `content` to `path`, owned by `uid`, with `mode`.
void plant(const std::string& path, const std::string& content, uid_t uid, mode_t mode = 0644) {
    vektest::writeFile(path, content);
    // The group is set to the same number as the uid.
    ASSERT_EQ(0, chown(path.c_str(), uid, uid));
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

struct ReaderCase {
    const char* name;
    std::function<void()> arrange;  // plants the files for nobody
    const char* expected;
};

TEST(DisplayForUser, AcceptsOnlyALocalDisplayInARegularFileOfTheUser) {
    VEK_REQUIRE_PRIVATE_TMP();
    // With its leading colon the value is 40 characters long, and it must be rejected.
    const std::string forty(40, '7');
    // Any rejected file gives the default :0. What passes: the first line with CR and LF dropped,
    // then a colon and up to five digits, optionally a dot and up to five more digits. The file
    // must be owned by the user and not writable by others, though group write is allowed.
    const ReaderCase cases[] = {
        {"missing", [] {}, ":0"},
        {"bare value", [] { plant(kNobodyFile, ":5", kNobody); }, ":5"},
        {"line feed dropped", [] { plant(kNobodyFile, ":5\n", kNobody); }, ":5"},
        {"carriage return and line feed dropped", [] { plant(kNobodyFile, ":5\r\n", kNobody); }, ":5"},
        {"only the first line", [] { plant(kNobodyFile, ":3\n:4\n", kNobody); }, ":3"},
        {"screen number", [] { plant(kNobodyFile, ":1.0", kNobody); }, ":1.0"},
        {"five digits each", [] { plant(kNobodyFile, ":12345.67890", kNobody); }, ":12345.67890"},
        {"six digits", [] { plant(kNobodyFile, ":123456", kNobody); }, ":0"},
        {"another host", [] { plant(kNobodyFile, "evil.example:0", kNobody); }, ":0"},
        {"no number", [] { plant(kNobodyFile, ":", kNobody); }, ":0"},
        {"empty screen", [] { plant(kNobodyFile, ":1.", kNobody); }, ":0"},
        {"trailing text", [] { plant(kNobodyFile, ":1 x", kNobody); }, ":0"},
        {"empty file", [] { plant(kNobodyFile, "", kNobody); }, ":0"},
        {"forty characters", [&] { plant(kNobodyFile, ":" + forty.substr(1), kNobody); }, ":0"},
        {"owned by another user", [] { plant(kNobodyFile, ":5", kDaemon); }, ":0"},
        {"group-writable", [] { plant(kNobodyFile, ":5", kNobody, 0664); }, ":5"},
        {"other-writable", [] { plant(kNobodyFile, ":5", kNobody, 0666); }, ":0"},
        {"symbolic link to a good file",
         [] {
             plant("/tmp/good", ":5", kNobody);
             // The link points to a file that would pass on its own, and the link must still be
             // refused.
             ASSERT_EQ(0, symlink("/tmp/good", kNobodyFile.c_str()));
         },
         ":0"},
        {"directory",
         [] {
             ASSERT_EQ(0, mkdir(kNobodyFile.c_str(), 0755));
             ASSERT_EQ(0, chown(kNobodyFile.c_str(), kNobody, kNobody));
         },
         ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths are cleared before each case, using remove_all so that a directory or link
        // left by an earlier case goes too.
        for (const char* path : {"/tmp/nobody", "/tmp/good"}) std::filesystem::remove_all(path);
        c.arrange();
        EXPECT_EQ(c.expected, DisplayForUser(kNobody));
    }
}

// A FIFO in place of the file would block a reader that opens it plainly; the answer
// must come at once, so the lookup runs in a child with a deadline.
TEST(DisplayForUser, AFifoGivesTheDefaultWithoutBlocking) {
    VEK_REQUIRE_PRIVATE_TMP();
    ASSERT_EQ(0, mkfifo(kNobodyFile.c_str(), 0644));
    // The FIFO is owned by nobody, so only its type can cause the rejection.
    ASSERT_EQ(0, chown(kNobodyFile.c_str(), kNobody, kNobody));
    const auto result =
        vektest::runInChild([] { return DisplayForUser(kNobody) == ":0" ? 0 : 1; }, std::chrono::seconds(10));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(0, result.exitCode);
}

TEST(DisplayForUser, AUserWithoutAUsableNameGetsTheDefault) {
    VEK_REQUIRE_PRIVATE_TMP();
    // A uid with no passwd entry has no name to build a path from, so the default comes back.
    EXPECT_EQ(":0", DisplayForUser(vektest::uidWithoutAccount()));

    // "/tmp/" and 123 characters do not fit the 128-byte path field; 122 do.
    const uid_t longUid = vektest::uidWithoutAccount();
    const std::string longName(123, 'l');
    const std::string fitting(122, 'f');
    std::string why;
    ASSERT_TRUE(vektest::addPrivateAccounts({longName + ":x:" + std::to_string(longUid) + ":0::/:/bin/false",
                                             fitting + ":x:" + std::to_string(longUid + 1) + ":0::/:/bin/false"},
                                            &why))
        << why;
    // The 122-character prefix of the long name is planted too, so a lookup that cut the path
    // short to fit would return :7. The long user must still get :0, while the 122-character name
    // (a 127-byte path plus its terminator) gets :8.
    plant("/tmp/" + longName.substr(0, 122), ":7", longUid);
    plant("/tmp/" + longName, ":7", longUid);
    plant("/tmp/" + fitting, ":8", longUid + 1);
    EXPECT_EQ(":0", DisplayForUser(longUid));
    EXPECT_EQ(":8", DisplayForUser(longUid + 1));
}

}  // namespace
