/*
 * Tests the INI-style profile code: the per-line grammar functions isremark, getsection,
 * getkeyname, getkeyvalue and isjoint, the narrow and wide GetPrivateProfileString and
 * GetPrivateProfileInt readers, and WritePrivateProfileString. Most checks are tables whose rows
 * give the file text, the arguments and the exact expected bytes, each run against a file in a
 * fresh TempDir. Output buffers are pre-filled with '#', so unterminated or untouched bytes show
 * up. The write tests also check file mode, owner, links, non-regular files and a failed write,
 * and that no temporary file is left beside the profile. Tests that can block, or that change
 * limits or the user, run through runInChild.
 */
#include "CompatTestHelpers.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

using compattest::widen;
using vektest::readFile;
using vektest::TempDir;
using vektest::writeFile;

namespace {

// ---- The line grammar ----

struct GrammarCase {
    const char* line;
    // What isremark must return for the line: blank lines and lines starting with '#' or ';' after
    // blanks.
    bool remark;
    const char* section;  // NULL: no section line
    const char* key;      // NULL: no key line
    int valueResult;      // getkeyvalue's result
    const char* value;
};

// Keys may hold only letters and digits, so underscore, dot, an inner blank, non-ASCII bytes and
// an empty name are rejected. A value stops at its first blank, so "3 4" gives "3", and quotes are
// not special. A backslash joined to the value belongs to it ("v\\" has length 2). A section line
// followed by a remark, or with an empty or blank name, is no section. A carriage return after "]"
// still ends a section line, but inside a value it stays part of the value.
const GrammarCase kGrammar[] = {
    {"", true, nullptr, nullptr, 0, ""},
    {" \t ", true, nullptr, nullptr, 0, ""},
    {"# note", true, nullptr, nullptr, 0, ""},
    {"   ; note", true, nullptr, nullptr, 0, ""},
    {"[a]", false, "a", nullptr, 0, ""},
    {"  [ ab ]  ", false, "ab", nullptr, 0, ""},
    {"[a b]", false, "a b", nullptr, 0, ""},
    {"[]", false, nullptr, nullptr, 0, ""},
    {"[ ]", false, nullptr, nullptr, 0, ""},
    {"[a] ; note", false, nullptr, nullptr, 0, ""},
    {"[s]\r", false, "s", nullptr, 0, ""},
    {"key=val", false, nullptr, "key", 3, "val"},
    {"  key = val ; note", false, nullptr, "key", 3, "val"},
    {"logLevel=3 4", false, nullptr, "logLevel", 1, "3"},
    {"9k=1", false, nullptr, "9k", 1, "1"},
    {"k=", false, nullptr, "k", 0, ""},
    {"k=   ", false, nullptr, "k", 0, ""},
    {"k=v \\", false, nullptr, "k", -1, "v"},
    {"k=vv\t\\  ", false, nullptr, "k", -2, "vv"},
    {"k=v \\ x", false, nullptr, "k", 1, "v"},
    {"k=v \\\\", false, nullptr, "k", 1, "v"},
    {"k=v\\", false, nullptr, "k", 2, "v\\"},
    {"k=\"a b\"", false, nullptr, "k", 2, "\"a"},
    {"k=v\r", false, nullptr, "k", 2, "v\r"},
    {"k=a=b", false, nullptr, "k", 3, "a=b"},
    {"log_level=3", false, nullptr, nullptr, 0, ""},
    {"log.level=3", false, nullptr, nullptr, 0, ""},
    {"k ey=v", false, nullptr, nullptr, 0, ""},
    {"=v", false, nullptr, nullptr, 0, ""},
    {"key", false, nullptr, nullptr, 0, ""},
    {"\xc3\xa9t\xc3\xa9=1", false, nullptr, nullptr, 0, ""},
};

// Checks one grammar function: `want` NULL means "not of its kind" (result 0).
void expectExtract(int (*extract)(const char*, char*, unsigned int), const char* line, const char* want) {
    char out[128];
    std::memset(out, '#', sizeof out);
    const int n = extract(line, out, sizeof out);
    // When want is NULL only the result is checked; the buffer's content is not.
    if (!want) {
        EXPECT_EQ(n, 0);
        return;
    }
    EXPECT_EQ(n, static_cast<int>(std::strlen(want)));
    EXPECT_STREQ(out, want);
}

TEST(ProfileGrammar, LineKinds) {
    for (const auto& c : kGrammar) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        EXPECT_EQ(isremark(c.line), c.remark);
        expectExtract(getsection, c.line, c.section);
        expectExtract(getkeyname, c.line, c.key);
        // getkeyvalue is checked only on lines that have a key name.
        if (c.key) {
            char out[128];
            std::memset(out, '#', sizeof out);
            EXPECT_EQ(getkeyvalue(c.line, out, sizeof out), c.valueResult);
            EXPECT_STREQ(out, c.value);
        }
    }
}

TEST(ProfileGrammar, ContinuationMarkAndCuts) {
    // isjoint needs a lone backslash preceded by at least one blank and followed only by blanks. A
    // bare backslash, a doubled one, or text after it does not count.
    EXPECT_TRUE(isjoint(" \\"));
    EXPECT_TRUE(isjoint(" \t\\ \t"));
    EXPECT_FALSE(isjoint("\\"));
    EXPECT_FALSE(isjoint(" \\\\"));
    EXPECT_FALSE(isjoint(" \\ x"));
    EXPECT_FALSE(isjoint(""));
    EXPECT_FALSE(isjoint("  "));

    // A 4-byte buffer holds three characters plus the terminator, so each extractor cuts "abcdef"
    // to "abc" and returns 3.
    char out[4];
    EXPECT_EQ(getsection("[abcdef]", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(getkeyname("abcdef=1", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(getkeyvalue("k=abcdef", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    // A continued value that is cut still reports the cut length, negated.
    EXPECT_EQ(getkeyvalue("k=abcdef \\", out, sizeof out), -3);
}

// ---- Reading ----

struct ReadCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    const char* fallback;
    // Passed as the buffer size; copies never go beyond it.
    DWORD size;
    std::string expected;  // bytes copied (the result is their number)
};

// Longer than the most a single line read returns, so the reader must cope with the excess.
const std::string kLongValue(9998, 'x');
const std::string kLongName(200, 'n');
// Sections written with the 200-byte name are expected to match by their first 127 bytes.
const std::string kCutName = kLongName.substr(0, 127);

// Keys and sections are case-sensitive. The first matching key with a non-empty, unjoined value
// wins, while empty or continued values are passed over for a later line, and the next section
// ends the search. "k=" plus 8189 value bytes is the most one line read yields: a 9998-byte value
// comes back as 8189 bytes. In "long line's rest is a line", the bytes after that point, "t=7",
// are parsed as a line of their own.
const ReadCase kReads[] = {
    {"plain", "[loginfo]\nlogLevel=3\n", "loginfo", "logLevel", "d", 64, "3"},
    {"case-sensitive key", "[loginfo]\nlogLevel=3\n", "loginfo", "LogLevel", "d", 64, "d"},
    {"case-sensitive section", "[loginfo]\nlogLevel=3\n", "LogInfo", "logLevel", "d", 64, "d"},
    {"no final line end", "[loginfo]\nlogLevel=3", "loginfo", "logLevel", "d", 64, "3"},
    {"blanks and comment", "[loginfo]\nlogLevel = 3 ; comment\n", "loginfo", "logLevel", "d", 64, "3"},
    {"first token only", "[loginfo]\nlogLevel=3 4\n", "loginfo", "logLevel", "d", 64, "3"},
    {"underscore key", "[s]\nlog_level=3\n", "s", "log_level", "d", 64, "d"},
    {"continued value", "[s]\nk=v \\\n", "s", "k", "d", 64, "d"},
    {"continued, later line wins", "[s]\nk=v \\\n  more\nk=w\n", "s", "k", "d", 64, "w"},
    {"empty, later line wins", "[s]\nk=\nk=w\n", "s", "k", "d", 64, "w"},
    {"first match wins", "[s]\nk=1\nk=2\n", "s", "k", "d", 64, "1"},
    {"other section", "[other]\nk=v\n", "s", "k", "d", 64, "d"},
    {"next section ends search", "[s]\nx=1\n[t]\nk=v\n", "s", "k", "d", 64, "d"},
    {"key before the section", "k=0\n[s]\nk=1\n", "s", "k", "d", 64, "1"},
    {"commented section line", "[s] ; note\nk=v\n", "s", "k", "d", 64, "d"},
    {"blank section name", "[ s ]\nk=v\n", "s", "k", "d", 64, "v"},
    {"remarks skipped", "# [t]\n[s]\n; k=no\n\nk=yes\n", "s", "k", "d", 64, "yes"},
    {"carriage returns kept", "[s]\r\nk=v\r\n", "s", "k", "d", 64, "v\r"},
    {"cut to the size", "[s]\nk=hello\n", "s", "k", "d", 2, "he"},
    {"default cut to the size", "[s]\n", "s", "k", "fallback", 3, "fal"},
    {"no default", "[s]\n", "s", "k", nullptr, 64, ""},
    {"NULL section", "[s]\nk=v\n", nullptr, "k", "d", 64, "d"},
    {"NULL key", "[s]\nk=v\n", "s", nullptr, "d", 64, "d"},
    {"long line is cut", "[s]\nk=" + kLongValue + "\nj=5\n", "s", "k", "d", 9000, std::string(8189, 'x')},
    {"key after a long line", "[s]\nk=" + kLongValue + "\nj=5\n", "s", "j", "d", 64, "5"},
    {"long line's rest is a line", "[s]\nc=" + std::string(8189, 'x') + "t=7\n", "s", "t", "d", 64, "7"},
    {"names cut to 127", "[" + kLongName + "]\nk=v\n", kCutName.c_str(), "k", "d", 64, "v"},
};

TEST(ProfileRead, Table) {
    TempDir dir;
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("p.ini");
        writeFile(path, c.content);
        // Eight spare bytes past size make it possible to check the byte just after the reported
        // count.
        std::string out(c.size + 8, '#');
        const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.fallback, &out[0], c.size, path.c_str());
        EXPECT_EQ(n, c.expected.size());
        EXPECT_EQ(out.substr(0, n), c.expected);
        EXPECT_EQ(out[n], '#');  // no terminator

        // The wide reader agrees on every ASCII case.
        std::wstring wout(c.size + 8, L'#');
        // Null narrow arguments stay null in the wide call, so the null cases are checked in both
        // forms.
        const std::wstring wsec = widen(c.section ? c.section : "");
        const std::wstring wkey = widen(c.key ? c.key : "");
        const std::wstring wdef = widen(c.fallback ? c.fallback : "");
        const std::wstring wpath = widen(path);
        const DWORD wn = GetPrivateProfileStringW(c.section ? wsec.c_str() : nullptr, c.key ? wkey.c_str() : nullptr,
                                                  c.fallback ? wdef.c_str() : nullptr, &wout[0], c.size, wpath.c_str());
        EXPECT_EQ(wn, c.expected.size());
        EXPECT_TRUE(wout.substr(0, wn) == widen(c.expected));
    }
}

TEST(ProfileRead, UnreadableFileLeavesTheBufferAlone) {
    TempDir dir;
    char out[8] = "keep";
    // A missing file or null path gives 0 without copying the default, and so do a size of 0 and a
    // null buffer.
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "default", out, sizeof out, dir.file("missing").c_str()), 0u);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "default", out, sizeof out, nullptr), 0u);
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "default", out, 0, dir.file("missing").c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "default", nullptr, 8, dir.file("missing").c_str()), 0u);
    EXPECT_STREQ(out, "keep");
}

TEST(ProfileRead, Integers) {
    TempDir dir;
    const std::string path = dir.file("log.ini");
    writeFile(path, "[loginfo]\nlogLevel=3\nneg=-5\nword=abc\nmixed=12abc\n");
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "logLevel", 1, path.c_str()), 3u);
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "neg", 1, path.c_str()), static_cast<UINT>(-5));
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "word", 1, path.c_str()), 0u);  // not a number: 0, not the default
    // Leading digits are used up to the first non-digit, so "12abc" gives 12.
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "mixed", 1, path.c_str()), 12u);
    // A missing key, a missing file and any null argument all give the default.
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "missing", 7, path.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "logLevel", 7, dir.file("none").c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA(nullptr, "logLevel", 7, path.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", nullptr, 7, path.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("loginfo", "logLevel", 7, nullptr), 7u);
    const std::wstring wpath = widen(path);
    EXPECT_EQ(GetPrivateProfileIntW(L"loginfo", L"logLevel", 1, wpath.c_str()), 3u);
    EXPECT_EQ(GetPrivateProfileIntW(L"loginfo", L"other", 9, wpath.c_str()), 9u);
}

TEST(ProfileRead, WideValuesAreConvertedAndCut) {
    TempDir dir;
    const std::string path = dir.file("w.ini");
    writeFile(path, "[s]\nk=h\xc3\xa9llo\n");
    const std::wstring wpath = widen(path);
    wchar_t out[16];
    std::fill(std::begin(out), std::end(out), L'#');
    // The six UTF-8 bytes of the value become five wide characters. With size 3 the call returns
    // three characters and leaves out[3] as '#'.
    EXPECT_EQ(GetPrivateProfileStringW(L"s", L"k", nullptr, out, 16, wpath.c_str()), 5u);
    EXPECT_STREQ(out, L"h\u00e9llo");

    std::fill(std::begin(out), std::end(out), L'#');
    EXPECT_EQ(GetPrivateProfileStringW(L"s", L"k", nullptr, out, 3, wpath.c_str()), 3u);
    EXPECT_EQ(std::wstring(out, 4), L"h\u00e9l#");  // no room for a terminator

    // A missing key with a null default, a null buffer, and size 0 each give 0.
    EXPECT_EQ(GetPrivateProfileStringW(L"s", L"none", nullptr, out, 16, wpath.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileStringW(L"s", L"k", nullptr, nullptr, 16, wpath.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileStringW(L"s", L"k", nullptr, out, 0, wpath.c_str()), 0u);
}

TEST(ProfileRead, ConcurrentReadersKeepTheirOwnValues) {
    TempDir dir;
    const std::string a = dir.file("a.ini"), b = dir.file("b.ini");
    const std::string va(4000, 'a'), vb(4000, 'b');
    writeFile(a, "[s]\nk=" + va + "\n");
    writeFile(b, "[s]\nk=" + vb + "\n");
    std::atomic<int> mismatches{0};
    auto reader = [&](const std::string& path, const std::string& want) {
        std::string out(8192, '\0');
        for (int i = 0; i < 1500; ++i) {
            const DWORD n = GetPrivateProfileStringA("s", "k", nullptr, &out[0], 8192, path.c_str());
            // Each thread reads its own 4000-byte value 1500 times. Any read of the wrong length,
            // or holding the other file's bytes, counts as a mismatch.
            if (out.compare(0, n, want) != 0 || n != want.size()) ++mismatches;
        }
    };
    std::thread ta(reader, a, va), tb(reader, b, vb);
    ta.join();
    tb.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- Writing ----

struct WriteCase {
    const char* name;
    const char* before;  // NULL: the file is missing
    const char* section;
    const char* key;
    const char* value;
    // The exact bytes the file must hold after the write.
    const char* after;
};

// A new key goes right after its section line, ahead of the keys already there. A replaced key
// line loses its remark. A missing section is appended at the end, and an unterminated last line
// first gets its line end. The rewritten line ends in "\n" even when the other lines keep "\r\n".
const WriteCase kWrites[] = {
    {"missing file", nullptr, "s", "k", "v", "[s]\nk=v\n"},
    {"empty file", "", "s", "k", "v", "[s]\nk=v\n"},
    {"section without the key", "[s]\nother=1\n", "s", "k", "v", "[s]\nk=v\nother=1\n"},
    {"key replaced whole", "[s]\nk=old ; note\nz=1\n", "s", "k", "v", "[s]\nk=v\nz=1\n"},
    {"new section appended", "[t]\na=1\n", "s", "k", "v", "[t]\na=1\n[s]\nk=v\n"},
    {"last line without line end", "[t]\na=1", "s", "k", "v", "[t]\na=1\n[s]\nk=v\n"},
    {"section line is the last line", "[s]", "s", "k", "v", "[s]\nk=v\n"},
    {"key line is the last line", "[s]\nk=old", "s", "k", "v", "[s]\nk=v\n"},
    {"remarks kept", "# c\n[s]\n; r\nk=1\n[t]\nk=2\n", "s", "k", "v", "# c\n[s]\n; r\nk=v\n[t]\nk=2\n"},
    {"only the named section", "[s]\nx=1\n[t]\nk=2\n", "t", "k", "v", "[s]\nx=1\n[t]\nk=v\n"},
    {"key of another section untouched", "[t]\nk=2\n[s]\nx=1\n", "s", "k", "v", "[t]\nk=2\n[s]\nk=v\nx=1\n"},
    {"carriage returns", "[s]\r\nk=old\r\nz=1\r\n", "s", "k", "v", "[s]\r\nk=v\nz=1\r\n"},
    {"empty value", "[s]\nk=old\n", "s", "k", "", "[s]\nk=\n"},
};

TEST(ProfileWrite, Table) {
    for (const auto& c : kWrites) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("p.ini");
        if (c.before) writeFile(path, c.before);
        EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, path.c_str()));
        EXPECT_EQ(readFile(path), c.after);
        char out[64] = {};
        EXPECT_EQ(GetPrivateProfileStringA(c.section, c.key, "?", out, sizeof out, path.c_str()),
                  *c.value ? std::strlen(c.value) : 1u);
        EXPECT_EQ(compattest::entriesOf(dir.path()), std::set<std::string>{"p.ini"});  // no temporary left
    }
}

TEST(ProfileWrite, RefusesNullArgumentsAndKeepsTheFile) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    writeFile(path, "[s]\nk=1\n");
    // Each null argument, and a path in a directory that does not exist, makes the write return
    // FALSE without changing the existing file.
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("s", nullptr, "v", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", nullptr, path.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", nullptr));
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", dir.file("no/such/dir.ini").c_str()));
    EXPECT_EQ(readFile(path), "[s]\nk=1\n");
}

TEST(ProfileWrite, KeepsModeAndFollowsPrivateLinks) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    writeFile(path, "[s]\nk=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", path.c_str()));
    struct stat st {};
    stat(path.c_str(), &st);
    // The rewrite keeps the file's 0640 permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string link = dir.file("link.ini");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // Writing through a link in the test's own directory updates the target and leaves the link in
    // place as a link.
    ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"3", widen(link).c_str()));
    EXPECT_EQ(readFile(path), "[s]\nk=3\n");
    struct stat lst {};
    lstat(link.c_str(), &lst);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

// Another user's profile: rewriting it as root keeps it theirs, and that user can
// update it even in a directory only root may write.
TEST(ProfileWrite, KeepsTheOwnerAndWorksWhereOnlyTheFileIsWritable) {
    // The uid and gid given to the file and taken by the child.
    constexpr uid_t kNobody = 65534;
    constexpr int kCannotDropPrivileges = 77;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
    TempDir dir;
    const std::string path = dir.file("p.ini");
    writeFile(path, "[s]\nk=1\n");
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    // A rewrite by root must keep the other user's owner, group and 0644 mode.
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "2", path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // With the directory at 0555 the other user cannot create entries in it, so their write
    // succeeds only if it needs nothing beyond the file itself.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    const auto child = vektest::runInChild(
        [&] {
            // Supplementary groups and the gid are dropped before the uid, since they cannot be
            // changed once the uid is no longer root.
            if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0)
                return kCannotDropPrivileges;
            return WritePrivateProfileStringA("s", "k", "3", path.c_str()) ? 0 : 1;
        },
        std::chrono::seconds(10));
    // Write permission is restored before any assertion can end the test early.
    chmod(dir.path().c_str(), 0700);
    if (child.exited && child.exitCode == kCannotDropPrivileges) GTEST_SKIP() << "cannot switch to another user";
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(readFile(path), "[s]\nk=3\n");
    EXPECT_EQ(compattest::entriesOf(dir.path()), std::set<std::string>{"p.ini"});
}

TEST(ProfileWrite, RefusesPlantedLinkInSharedDirectory) {
    // Writing through the planted link must fail, and the file it points to keeps its bytes.
    compattest::PlantedLink planted("p.ini", "[s]\nk=1\n");
    ASSERT_TRUE(planted.ok);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "evil", planted.link.c_str()));
    EXPECT_EQ(readFile(planted.victim), "[s]\nk=1\n");
}

// Something other than a regular file in the profile's place: readers see a missing
// file, the writer refuses, and neither blocks. Each case runs in a child with a deadline.
struct NonRegularCase {
    const char* name;
    // Creates the object at path, using spare as a FIFO target where needed, and returns 0 on
    // success.
    std::function<int(const std::string& path, const std::string& spare)> plant;
    mode_t kind;  // what must still sit at the path afterwards
};

const NonRegularCase kNonRegular[] = {
    {"fifo", [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0666); }, S_IFIFO},
    {"directory", [](const std::string& path, const std::string&) { return mkdir(path.c_str(), 0777); }, S_IFDIR},
    // A node of the null device, made in our own directory so a fault cannot touch /dev.
    {"character device",
     [](const std::string& path, const std::string&) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); },
     S_IFCHR},
    {"private link to a fifo",
     [](const std::string& path, const std::string& spare) {
         // The FIFO is made at spare and linked from path; -1 if the FIFO cannot be made.
         return mkfifo(spare.c_str(), 0666) == 0 ? symlink(spare.c_str(), path.c_str()) : -1;
     },
     S_IFLNK},
};

TEST(ProfileFiles, NonRegularFileIsRefusedWithoutBlocking) {
    for (const auto& c : kNonRegular) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("p.ini");
        // Only a device node may fail to be created, since making one needs privilege. Any other
        // failure stops the test.
        if (c.plant(path, dir.file("spare")) != 0) {
            ASSERT_EQ(c.kind, S_IFCHR) << "cannot plant: " << std::strerror(errno);
            continue;  // no right to make device nodes here
        }
        const std::wstring wpath = widen(path);
        // Opening a FIFO for reading waits for a writer, so a call that blocks shows up as
        // timedOut after 10 s instead of hanging the run.
        const auto child = vektest::runInChild(
            [&] {
                char out[16] = "keep";
                wchar_t wout[16] = L"keep";
                // Each call sets its own bit: bit 0 for the narrow read's count, bit 1 for its
                // buffer, bits 2 to 4 for the other readers, and bits 5 and 6 for the writers.
                int faults = 0;
                faults |= GetPrivateProfileStringA("s", "k", "default", out, sizeof out, path.c_str()) != 0u;
                faults |= (std::strcmp(out, "keep") != 0) << 1;
                faults |= (GetPrivateProfileIntA("s", "k", 7, path.c_str()) != 7u) << 2;
                faults |= (GetPrivateProfileStringW(L"s", L"k", L"default", wout, 16, wpath.c_str()) != 0u) << 3;
                faults |= (GetPrivateProfileIntW(L"s", L"k", 7, wpath.c_str()) != 7u) << 4;
                faults |= (WritePrivateProfileStringA("s", "k", "v", path.c_str()) != FALSE) << 5;
                faults |= (WritePrivateProfileStringW(L"s", L"k", L"v", wpath.c_str()) != FALSE) << 6;
                return faults;
            },
            std::chrono::seconds(10));
        EXPECT_FALSE(child.timedOut) << "a profile call blocked";
        EXPECT_TRUE(child.exited && child.exitCode == 0)
            << "exit code " << child.exitCode << ": bit mask of the calls that gave another result";
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // lstat examines the object at the path itself, so a link replaced by a regular file would
        // show as a different type.
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << "the write replaced what was there";
    }
}

TEST(ProfileWrite, FailedWriteLeavesTheOriginalByteForByte) {
    TempDir dir;
    const std::string path = dir.file("p.ini");
    std::string original = "# settings\n[s]\n";
    for (int i = 0; i < 200; ++i) original += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    writeFile(path, original);
    const std::string added = "k=v\n";

    const auto result = vektest::runInChild([&] {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would end the child. With the signal
        // ignored, the write fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is one byte below the size of the new file (the original plus "k=v\n"), so the
        // full text cannot be written. Exit code 10 means the limit could not be set.
        const rlimit limit{original.size() + added.size() - 1, original.size() + added.size() - 1};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return WritePrivateProfileStringA("s", "k", "v", path.c_str()) ? 1 : 0;
    });
    ASSERT_TRUE(result.exited);
    // The file must still hold the original bytes, with no temporary left beside it.
    EXPECT_EQ(result.exitCode, 0) << "the write reported success";
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(compattest::entriesOf(dir.path()), std::set<std::string>{"p.ini"});  // no temporary left

    // With room for exactly the new text it succeeds.
    const auto fits = vektest::runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        // A limit of exactly the new size leaves just enough room.
        const rlimit limit{original.size() + added.size(), original.size() + added.size()};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return WritePrivateProfileStringA("s", "k", "v", path.c_str()) ? 0 : 1;
    });
    EXPECT_EQ(fits.exitCode, 0);
    // The new key sits right after "[s]", ahead of key0.
    EXPECT_EQ(readFile(path), "# settings\n[s]\nk=v\n" + original.substr(std::strlen("# settings\n[s]\n")));
}

}  // namespace
