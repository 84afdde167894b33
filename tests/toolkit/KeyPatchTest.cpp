// Key patches: the file and folder helpers, and whole scenarios in a fresh process each,
// inside a private mount namespace whose /opt/apps and /usr/local/vek are temporary
// folders, so the fixed installation paths are exercised without touching the machine.
#include "FakeProviderLoader.h"
#include "KeyPatch.h"
#include "TestSupport.h"
#include "VekBuildConfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vektest::Base64;

// GetFileContent drops at most one trailing "\n": "<lib/>\n\n" keeps one, and "a\r\n" keeps the
// "\r". Missing files, folders and FIFOs all read as "".
TEST(KeyPatchFile, ContentRules) {
    vektest::TempDir dir;
    struct Case {
        const char* content;
        const char* expected;
    };
    for (const Case& c : {Case{"<lib/>", "<lib/>"}, Case{"<lib/>\n", "<lib/>"}, Case{"<lib/>\n\n", "<lib/>\n"},
                          Case{"\n", ""}, Case{"", ""}, Case{"a\r\n", "a\r"}}) {
        vektest::writeFile(dir.file("k.xml"), c.content);
        EXPECT_EQ(vektk::GetFileContent(dir.file("k.xml")), c.expected) << c.content;
    }
    EXPECT_EQ(vektk::GetFileContent(dir.file("missing.xml")), "");
    fs::create_directory(dir.file("folder.xml"));
    EXPECT_EQ(vektk::GetFileContent(dir.file("folder.xml")), "");
    // Opening this FIFO for reading would normally wait for a writer, so the check below passes
    // only if GetFileContent does not block on it.
    ASSERT_EQ(mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    EXPECT_EQ(vektk::GetFileContent(dir.file("fifo.xml")), "") << "a FIFO without writer must not block";
}

// The filter matches a case-sensitive substring anywhere in the name, so "x-app.patch" matches and
// "app.Patch" does not. A symlink counts only when it resolves to a folder; regular files, file
// links and dangling links are left out.
TEST(KeyPatchFile, ListFoldersBySubstring) {
    vektest::TempDir dir;
    for (const char* d : {"app.patch1", "x-app.patch", "app.Patch", "other", "app.patch.d"})
        fs::create_directory(dir.file(d));
    vektest::writeFile(dir.file("app.patch.file"), "not a folder");
    fs::create_directory_symlink(dir.file("other"), dir.file("app.patch.link"));
    fs::create_symlink(dir.file("app.patch.file"), dir.file("app.patch.filelink"));
    fs::create_symlink(dir.file("absent"), dir.file("app.patch.dangling"));
    auto found = vektk::GetListFolders(dir.path(), "app.patch");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"app.patch.d", "app.patch.link", "app.patch1", "x-app.patch"}));
    // "*" lists every folder: the five real folders plus the link to "other" make 6.
    EXPECT_EQ(vektk::GetListFolders(dir.path(), "*").size(), 6u);
    // A folder that does not exist yields an empty list rather than an error.
    EXPECT_TRUE(vektk::GetListFolders(dir.file("absent"), "*").empty());
}

TEST(KeyPatchFile, InsertedBeforeTheFirstLibListEnd) {
    std::string xml = "<authinfo><liblist><lib/></liblist><liblist></liblist></authinfo>";
    // The patch is inserted right before the first "</liblist>" only; the second liblist is
    // untouched.
    EXPECT_TRUE(vektk::InsertKeyPatch(xml, "<lib p=\"1\"/>"));
    EXPECT_EQ(xml, "<authinfo><liblist><lib/><lib p=\"1\"/></liblist><liblist></liblist></authinfo>");
    std::string selfClosed = "<authinfo><liblist/></authinfo>";
    // A self-closed liblist has no end tag, so InsertKeyPatch returns false and leaves the text
    // unchanged.
    EXPECT_FALSE(vektk::InsertKeyPatch(selfClosed, "<lib/>"));
    EXPECT_EQ(selfClosed, "<authinfo><liblist/></authinfo>");
}

// One scenario: prepared /opt/apps and /usr/local/vek, a fresh probe process, its trace.
class KeyPatchScenario : public testing::Test {
protected:
    std::string apps() const { return dir.file("apps"); }
    std::string vek() const { return dir.file("vek"); }

    // Every scenario starts from keyXml. A test that needs other contents rewrites key.xml after
    // SetUp.
    void SetUp() override {
        fs::create_directories(apps());
        fs::create_directories(vek());
        vektest::writeFile(dir.file("key.xml"), keyXml);
    }

    // A DOLV folder under the application folder selects the application layout; the one under
    // vek() selects the legacy layout.
    void makeAppDir() const { fs::create_directories(apps() + "/" VEK_APP_ID "/files/DOLV"); }
    void makeLegacyDir() const { fs::create_directories(vek() + "/DOLV"); }
    static void put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        vektest::writeFile(path, text);
    }

    // Runs the probe with the given commands; returns the key lists the provider received.
    std::vector<std::string> run(const std::vector<std::string>& commands) {
        // The tmpfs mounts hide the machine's /opt and /usr/local inside the namespace, and the
        // bind mounts put the test folders in place. Because "sh" fills $0, $1 and $2 are apps()
        // and vek(). After shift 2, exec replaces the shell with the probe. set -e stops at the
        // first failed mount.
        std::string script =
            "set -e; mount -t tmpfs none /opt; mkdir /opt/apps; mount --bind \"$1\" /opt/apps; "
            "mount -t tmpfs none /usr/local; mkdir /usr/local/vek; mount --bind \"$2\" /usr/local/vek; "
            "shift 2; exec \"$@\"";
        // unshare -m with private propagation keeps these mounts from reaching the outer mount
        // namespace.
        std::vector<std::string> argv = {"unshare",
                                         "-m",
                                         "--propagation",
                                         "private",
                                         "sh",
                                         "-c",
                                         script,
                                         "sh",
                                         apps(),
                                         vek(),
                                         vektest::builtFile("toolkit_probe"),
                                         "preload",
                                         vektest::FakeProviderPath()};
        // The probe first preloads the fake provider by path, then runs the given commands in
        // order.
        argv.insert(argv.end(), commands.begin(), commands.end());
        const auto result = vektest::runProcess(argv, {"FAKE_PROVIDER_TRACE=" + dir.file("trace")});
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
        output = result.output;
        std::vector<std::string> lists;
        const std::string trace = vektest::readFile(dir.file("trace"));
        size_t at = 0;
        // The trace is cut at each "keys=" into one chunk per key list the provider received, each
        // starting with its count line. For example, two init/check rounds give two chunks.
        while ((at = trace.find("keys=", at)) != std::string::npos) {
            const size_t next = trace.find("keys=", at + 1);
            lists.push_back(trace.substr(at, next == std::string::npos ? std::string::npos : next - at));
            at = next;
        }
        return lists;
    }

    std::vector<std::string> initAndCheck() { return run({"init", dir.file("key.xml"), "check"}); }

    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search restarts one character after each hit, so overlapping occurrences are counted
        // too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    vektest::TempDir dir;
    std::string output;
    // The first liblist holds two libs. The second holds a PM lib, which must never reach the
    // provider.
    const std::string keyXml = "<authinfo><liblist><lib type=\"SKF\" dllname=\"" + Base64("libone.so") +
                               "\"/><lib type=\"P11\" dllname=\"" + Base64("libtwo.so") +
                               "\"/></liblist><liblist><lib type=\"PM\"/></liblist></authinfo>";
    // The trailing newline is dropped when GetFileContent reads the file.
    const std::string patch = "<lib type=\"GA_NOM\" dllname=\"" + Base64("libpatch.so") + "\"/>\n";
};

// Only folders named after VEK_APP_ID with a patch suffix are read; other.patch is ignored. The
// expected three keys are the two from the key XML plus the patch, with the patch last; its GA_NOM
// type shows up as type=202.
TEST_F(KeyPatchScenario, ApplicationLayoutAppendsThePatchLast) {
    makeAppDir();
    put(apps() + "/" VEK_APP_ID ".patch-2031/files/DOLV/keypatch.xml", patch);
    put(apps() + "/other.patch/files/DOLV/keypatch.xml", "<lib type=\"CSP\"/>");
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    EXPECT_EQ(lists[0].substr(0, 7), "keys=3\n");
    const size_t one = lists[0].find("libone.so"), two = lists[0].find("libtwo.so"),
                 patched = lists[0].find("libpatch.so");
    ASSERT_NE(patched, std::string::npos) << lists[0];
    EXPECT_LT(one, two);
    EXPECT_LT(two, patched);
    EXPECT_NE(lists[0].find("type=202"), std::string::npos);
    EXPECT_EQ(lists[0].find("type=208"), std::string::npos) << "the second liblist is never read";
}

// Without the application folder, the legacy DOLV.patch folders are read and the application patch
// is ignored.
TEST_F(KeyPatchScenario, LegacyLayoutWhenTheApplicationDirectoryIsMissing) {
    makeLegacyDir();
    put(vek() + "/DOLV.patch.a/keypatch.xml", patch);
    put(apps() + "/" VEK_APP_ID ".patch-x/files/DOLV/keypatch.xml", "<lib type=\"CSP\"/>");
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    EXPECT_EQ(count(lists[0], "libpatch.so"), 1u) << lists[0];
    EXPECT_EQ(lists[0].substr(0, 7), "keys=3\n");
}

TEST_F(KeyPatchScenario, PatchFolderReachedThroughALinkIsRead) {
    makeAppDir();
    put(dir.file("elsewhere/files/DOLV/keypatch.xml"), patch);
    fs::create_directory_symlink(dir.file("elsewhere"), apps() + "/" VEK_APP_ID ".patch-linked");
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    EXPECT_EQ(count(lists[0], "libpatch.so"), 1u) << lists[0];
}

// When both layouts exist, the application layout is chosen. It has no patch folders here, so the
// legacy patch is ignored and two keys remain.
TEST_F(KeyPatchScenario, ApplicationLayoutWinsOverLegacy) {
    makeAppDir();
    makeLegacyDir();
    put(vek() + "/DOLV.patch.a/keypatch.xml", patch);
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    EXPECT_EQ(lists[0].substr(0, 7), "keys=2\n") << lists[0];
}

// Without a DOLV folder in either layout, no patch folder is read at all.
TEST_F(KeyPatchScenario, NoLayoutNoPatch) {
    put(vek() + "/DOLV.patch.a/keypatch.xml", patch);  // without /usr/local/vek/DOLV
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    EXPECT_EQ(lists[0].substr(0, 7), "keys=2\n") << lists[0];
}

// An empty file, a folder named keypatch.xml and a missing file all add nothing. Only the good
// patch counts, which gives three keys.
TEST_F(KeyPatchScenario, EmptyOrUnreadablePatchesContributeNothing) {
    makeAppDir();
    put(apps() + "/" VEK_APP_ID ".patch-empty/files/DOLV/keypatch.xml", "");
    fs::create_directories(apps() + "/" VEK_APP_ID ".patch-dir/files/DOLV/keypatch.xml");
    fs::create_directories(apps() + "/" VEK_APP_ID ".patch-nofile/files/DOLV");
    put(apps() + "/" VEK_APP_ID ".patch-good/files/DOLV/keypatch.xml", patch);
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    EXPECT_EQ(lists[0].substr(0, 7), "keys=3\n") << lists[0];
    EXPECT_EQ(count(lists[0], "libpatch.so"), 1u);
}

// Everything runs in one process. The copy installs a patch between finalize and the second init,
// but the second key list still equals the first.
TEST_F(KeyPatchScenario, PatchesAreReadOncePerProcess) {
    makeAppDir();
    const std::string source = dir.file("later.xml");
    vektest::writeFile(source, patch);
    const auto lists =
        run({"init", dir.file("key.xml"), "check", "finalize", "copy", source,
             "/opt/apps/" VEK_APP_ID ".patch-late/files/DOLV/keypatch.xml", "init", dir.file("key.xml"), "check"});
    ASSERT_EQ(lists.size(), 2u) << output;
    EXPECT_NE(output.find("copy ok"), std::string::npos) << output;
    EXPECT_EQ(lists[0], lists[1]) << "a patch installed after the first initialisation has no effect";
    EXPECT_EQ(lists[1].substr(0, 7), "keys=2\n");
    EXPECT_TRUE(fs::exists(apps() + "/" VEK_APP_ID ".patch-late/files/DOLV/keypatch.xml"));
}

// Eight first initialisations run at once in a fresh process. Each list must hold the patch
// exactly once, so the patch is neither skipped nor added twice.
TEST_F(KeyPatchScenario, SimultaneousFirstInitialisationsAllSeeThePatch) {
    makeAppDir();
    put(apps() + "/" VEK_APP_ID ".patch-1/files/DOLV/keypatch.xml", patch);
    const auto lists = run({"race", dir.file("key.xml"), "8"});
    EXPECT_NE(output.find("race 8"), std::string::npos) << output;
    ASSERT_EQ(lists.size(), 8u) << output;
    for (const std::string& list : lists) EXPECT_EQ(count(list, "libpatch.so"), 1u) << list;
}

TEST_F(KeyPatchScenario, SelfClosedLibListGetsNoPatch) {
    makeAppDir();
    put(apps() + "/" VEK_APP_ID ".patch-1/files/DOLV/keypatch.xml", patch);
    vektest::writeFile(dir.file("key.xml"), "<authinfo><liblist/></authinfo>");
    const auto lists = initAndCheck();
    ASSERT_EQ(lists.size(), 1u) << output;
    // The only liblist is self-closed, so the provider receives a list with no records.
    EXPECT_EQ(lists[0], "keys=0\n");
    EXPECT_TRUE(vektest::waitFor(
        [] {
            // This text must match the logged line exactly. waitFor polls for up to 5 seconds
            // because the log file may be written after the probe's output.
            return vektest::LogFileText().find("KeyXML After appling patch: <authinfo><liblist/></authinfo>") !=
                   std::string::npos;
        },
        std::chrono::seconds(5)))
        << "the patched key XML is logged even when nothing was inserted";
}

TEST_F(KeyPatchScenario, PatchWithARefusedLibraryFailsInitialisation) {
    makeAppDir();
    put(apps() + "/" VEK_APP_ID ".patch-1/files/DOLV/keypatch.xml",
        "<lib dllname=\"" + Base64("/tmp/libevil.so") + "\"/>");
    const auto lists = initAndCheck();
    // The refused name fails initialisation as a whole: no key list reaches the provider, and the
    // probe reports "init null".
    EXPECT_TRUE(lists.empty());
    EXPECT_NE(output.find("init null"), std::string::npos) << output;
    EXPECT_TRUE(vektest::waitFor([] { return vektest::LogFileText().find("/tmp/libevil.so") != std::string::npos; },
                                 std::chrono::seconds(5)))
        << "the refusal is logged with the name";
}

}  // namespace
