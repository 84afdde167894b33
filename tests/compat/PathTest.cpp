/*
 * Drives the narrow and wide path-editing functions from one table of cases, so both variants of
 * each operation must give the same result and leave the same buffer contents. runPathTable builds
 * each input in a 64-element buffer and calls the operation through PathApi<C>, which maps one
 * name to the A or W function. It then checks the BOOL result or returned pointer and the text
 * left behind, including that a shortened path is zero-filled up to its old length. Further tests
 * cover PathCombine and PathAppend with overlapping arguments, the existence and directory queries
 * against several file types and links, and truncation by GetModuleFileName.
 */
#include "CompatTestHelpers.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

enum class Op { Append, Combine, RemoveFileSpec, FindFileName, AddExtension, RemoveExtension, RenameExtension };

// Gives the operation's base name, to which runPathTable adds A or W; the final return is reached
// only for a value outside the enum.
const char* opName(Op op) {
    switch (op) {
        case Op::Append:
            return "PathAppend";
        case Op::Combine:
            return "PathCombine";
        case Op::RemoveFileSpec:
            return "PathRemoveFileSpec";
        case Op::FindFileName:
            return "PathFindFileName";
        case Op::AddExtension:
            return "PathAddExtension";
        case Op::RemoveExtension:
            return "PathRemoveExtension";
        case Op::RenameExtension:
            return "PathRenameExtension";
    }
    return "?";
}

// `path` and `arg` are NULL where the case passes NULL. `result` is the BOOL result
// (for Combine: 1 when the destination is returned; for FindFileName: unused),
// `expected` the buffer afterwards (FindFileName: the text at the returned address,
// NULL for a NULL result).
struct PathCase {
    Op op;
    const char* path;
    const char* arg;
    int result;
    const char* expected;
};

// Every row runs twice, once narrow and once widened. Some worked cases: '/tmp/' plus '/x' merges
// the doubled separator into '/tmp/x'; RemoveFileSpec turns 'name' into '' but keeps '/name'
// whole; RemoveExtension treats the leading dot of '.bashrc' as an extension and leaves ''; a
// Combine of two empty or two NULL sources returns the destination without writing to it, so the
// preset 'unchanged' text remains.
const PathCase kCases[] = {
    {Op::Append, "/tmp/", "/x", 1, "/tmp/x"},
    {Op::Append, "/tmp", "x", 1, "/tmp/x"},
    {Op::Append, "/tmp/", "x", 1, "/tmp/x"},
    {Op::Append, "/tmp", "/x", 1, "/tmp/x"},
    {Op::Append, "/tmp", "", 0, "/tmp"},
    {Op::Append, "/tmp", nullptr, 0, "/tmp"},
    {Op::Append, "", "x/y", 1, "x/y"},
    {Op::Append, nullptr, "x", 0, nullptr},

    {Op::Combine, "a", "b", 1, "a/b"},
    {Op::Combine, "a/", "/b", 1, "a/b"},
    {Op::Combine, "a/", "b", 1, "a/b"},
    {Op::Combine, "a", "", 1, "a"},
    {Op::Combine, "a", nullptr, 1, "a"},
    {Op::Combine, "", "b", 1, "b"},
    {Op::Combine, nullptr, "/b", 1, "/b"},
    {Op::Combine, "", "", 1, "unchanged"},
    {Op::Combine, nullptr, nullptr, 1, "unchanged"},

    {Op::RemoveFileSpec, "/a/b", nullptr, 1, "/a"},
    {Op::RemoveFileSpec, "a/b/", nullptr, 1, "a/b"},
    {Op::RemoveFileSpec, "/a/b/c.txt", nullptr, 1, "/a/b"},
    {Op::RemoveFileSpec, "name", nullptr, 1, ""},
    {Op::RemoveFileSpec, "/name", nullptr, 1, "/name"},
    {Op::RemoveFileSpec, "/", nullptr, 1, "/"},
    {Op::RemoveFileSpec, "", nullptr, 0, ""},
    {Op::RemoveFileSpec, nullptr, nullptr, 0, nullptr},

    {Op::FindFileName, "/a/b.txt", nullptr, 0, "b.txt"},
    {Op::FindFileName, "a/b/", nullptr, 0, "b/"},
    {Op::FindFileName, "abc/", nullptr, 0, "abc/"},
    {Op::FindFileName, "/", nullptr, 0, "/"},
    {Op::FindFileName, "/a", nullptr, 0, "a"},
    {Op::FindFileName, "abc", nullptr, 0, "abc"},
    {Op::FindFileName, "", nullptr, 0, ""},
    {Op::FindFileName, nullptr, nullptr, 0, nullptr},

    {Op::AddExtension, "file", ".txt", 1, "file.txt"},
    {Op::AddExtension, "file.txt", ".bak", 1, "file.txt.bak"},
    {Op::AddExtension, "file", "txt", 1, "filetxt"},
    {Op::AddExtension, "file", "", 1, "file"},
    {Op::AddExtension, "file", nullptr, 0, "file"},
    {Op::AddExtension, nullptr, ".txt", 0, nullptr},

    {Op::RemoveExtension, "/a.d/f", nullptr, 0, "/a.d/f"},
    {Op::RemoveExtension, "/a/f.tar.gz", nullptr, 0, "/a/f.tar"},
    {Op::RemoveExtension, ".bashrc", nullptr, 0, ""},
    {Op::RemoveExtension, "/d/.bashrc", nullptr, 0, "/d/"},
    {Op::RemoveExtension, "a.b/", nullptr, 0, "a.b/"},
    {Op::RemoveExtension, "", nullptr, 0, ""},
    {Op::RemoveExtension, nullptr, nullptr, 0, nullptr},

    {Op::RenameExtension, "file.txt", ".bak", 1, "file.bak"},
    {Op::RenameExtension, "/d/x/file.txt", ".bak", 1, "/d/x/file.bak"},
    {Op::RenameExtension, "file", ".bak", 1, "file.bak"},
    {Op::RenameExtension, "file.txt", "bak", 1, "filebak"},
    {Op::RenameExtension, "a.b/c", ".x", 1, "a.b/c.x"},
    {Op::RenameExtension, "f.longextension", ".c", 1, "f.c"},
    {Op::RenameExtension, "", ".bak", 1, ".bak"},
    {Op::RenameExtension, "file.txt", "", 1, "file.txt"},
    {Op::RenameExtension, "file.txt", nullptr, 0, "file.txt"},
    {Op::RenameExtension, nullptr, ".bak", 0, nullptr},
};

using compattest::widen;

// The narrow and wide entry points of one operation, called alike.
template <typename C>
struct PathApi;

// text copies the narrow literal as it is; every other member forwards to the A function with the
// same arguments.
template <>
struct PathApi<char> {
    static std::string text(const char* s) { return s; }
    static BOOL append(char* p, const char* m) { return PathAppendA(p, m); }
    static char* combine(char* d, const char* a, const char* b) { return PathCombineA(d, a, b); }
    static BOOL removeFileSpec(char* p) { return PathRemoveFileSpecA(p); }
    static char* findFileName(const char* p) { return PathFindFileNameA(p); }
    static BOOL addExtension(char* p, const char* e) { return PathAddExtensionA(p, e); }
    static void removeExtension(char* p) { PathRemoveExtensionA(p); }
    static BOOL renameExtension(char* p, const char* e) { return PathRenameExtensionA(p, e); }
};

// text widens the narrow literal; every other member forwards to the W function with the same
// argument order.
template <>
struct PathApi<wchar_t> {
    static std::wstring text(const char* s) { return widen(s); }
    static BOOL append(wchar_t* p, const wchar_t* m) { return PathAppendW(p, m); }
    static wchar_t* combine(wchar_t* d, const wchar_t* a, const wchar_t* b) { return PathCombineW(d, a, b); }
    static BOOL removeFileSpec(wchar_t* p) { return PathRemoveFileSpecW(p); }
    static wchar_t* findFileName(const wchar_t* p) { return PathFindFileNameW(p); }
    static BOOL addExtension(wchar_t* p, const wchar_t* e) { return PathAddExtensionW(p, e); }
    static void removeExtension(wchar_t* p) { PathRemoveExtensionW(p); }
    static BOOL renameExtension(wchar_t* p, const wchar_t* e) { return PathRenameExtensionW(p, e); }
};

template <typename C>
void runPathTable() {
    using Api = PathApi<C>;
    using String = std::basic_string<C>;
    for (const auto& c : kCases) {
        // The trace names the exact call, e.g. PathAppendW(/tmp, x), so a failure shows which row
        // and which variant broke.
        SCOPED_TRACE(std::string(opName(c.op)) + (sizeof(C) == 1 ? "A" : "W") + "(" + (c.path ? c.path : "NULL") +
                     ", " + (c.arg ? c.arg : "NULL") + ")");
        // Room to grow, and a marker after the text so a missing terminator shows.
        C buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), C('#'));
        const String path = c.path ? Api::text(c.path) : String();
        // The copy includes the terminator; for a NULL path an empty string is copied so the
        // buffer is defined, but the call itself receives NULL.
        std::copy(path.c_str(), path.c_str() + path.size() + 1, buffer);
        C* p = c.path ? buffer : nullptr;
        const String arg = c.arg ? Api::text(c.arg) : String();
        const C* a = c.arg ? arg.c_str() : nullptr;

        int result = 0;
        const C* found = nullptr;
        switch (c.op) {
            case Op::Append:
                result = Api::append(p, a);
                break;
            case Op::Combine: {
                // Presetting the destination lets a call that writes nothing be told apart from
                // one that writes an empty string.
                const String unchanged = Api::text("unchanged");
                std::copy(unchanged.c_str(), unchanged.c_str() + unchanged.size() + 1, buffer);
                // The sources are path and arg, not buffer, so the destination never overlaps them
                // here; overlap is covered by a separate test.
                result = Api::combine(buffer, p ? path.c_str() : nullptr, a) == buffer;
                // p is pointed at buffer so the common check below reads the destination, even for
                // rows whose path is NULL.
                p = buffer;
                break;
            }
            case Op::RemoveFileSpec:
                result = Api::removeFileSpec(p);
                break;
            case Op::FindFileName:
                found = Api::findFileName(p);
                break;
            case Op::AddExtension:
                result = Api::addExtension(p, a);
                break;
            case Op::RemoveExtension:
                Api::removeExtension(p);
                break;
            case Op::RenameExtension:
                result = Api::renameExtension(p, a);
                break;
        }
        // For FindFileName and RemoveExtension, result stays 0, which is the value their rows
        // carry.
        EXPECT_EQ(result, c.result);
        if (c.op == Op::FindFileName) {
            if (!c.expected) {
                EXPECT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                // The returned pointer must lie at or after the start of the caller's buffer, not
                // in some other storage.
                EXPECT_GE(found, buffer);
                EXPECT_TRUE(String(found) == Api::text(c.expected));
            }
        } else if (c.expected) {
            EXPECT_TRUE(String(p) == Api::text(c.expected));
            // A shortened path leaves zeros, not its old characters, up to its old length.
            for (size_t i = std::char_traits<C>::length(p); i < path.size(); ++i) EXPECT_EQ(buffer[i], C(0)) << i;
        }
    }
}

}  // namespace

TEST(PathEdit, NarrowTable) { runPathTable<char>(); }

TEST(PathEdit, WideTable) { runPathTable<wchar_t>(); }

TEST(PathEdit, CombineMayReuseItsSourceAsDestination) {
    char buf[64] = "dir";
    // Here the destination is also the first source, so its text must be read before it is
    // overwritten: 'dir' plus 'file' gives 'dir/file'.
    EXPECT_EQ(PathCombineA(buf, buf, "file"), buf);
    EXPECT_STREQ(buf, "dir/file");
    std::strcpy(buf, "/file");
    // Here the destination is the second source, and its leading separator merges with the first
    // source's trailing one.
    EXPECT_EQ(PathCombineA(buf, "dir/", buf), buf);
    EXPECT_STREQ(buf, "dir/file");
    EXPECT_EQ(PathCombineA(nullptr, "a", "b"), nullptr);

    wchar_t wbuf[64] = L"dir/";
    EXPECT_EQ(PathCombineW(wbuf, wbuf, L"/file"), wbuf);
    EXPECT_STREQ(wbuf, L"dir/file");
    EXPECT_EQ(PathCombineW(nullptr, L"a", L"b"), nullptr);

    char tail[64] = "/x/y";
    // tail + 2 is 'y'; the result '/x/y/y' shows the tail was read before the buffer was extended
    // over it.
    EXPECT_TRUE(PathAppendA(tail, tail + 2));  // the appended text is the path's own tail
    EXPECT_STREQ(tail, "/x/y/y");
}

// Only directories, regular files and links to regular files count as existing; a FIFO, a
// character device, a missing name and a dangling link all report false.
TEST(PathQuery, ExistsAndIsDirectory) {
    vektest::TempDir dir;
    vektest::writeFile(dir.file("file"), "x");
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);

    struct Row {
        std::string path;
        bool exists;
        bool directory;
    };
    const Row rows[] = {
        {dir.path(), true, true},
        {dir.file("file"), true, false},
        {"/dev/null", false, false},
        {dir.file("pipe"), false, false},
        {dir.file("missing"), false, false},
        {dir.file("link"), true, false},
        {dir.file("dangling"), false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        const std::wstring w = widen(r.path);
        EXPECT_EQ(PathFileExistsA(r.path.c_str()), r.exists);
        EXPECT_EQ(PathFileExistsW(w.c_str()), r.exists);
        EXPECT_EQ(PathIsDirectoryA(r.path.c_str()), r.directory);
        EXPECT_EQ(PathIsDirectoryW(w.c_str()), r.directory);
    }
    EXPECT_FALSE(PathFileExistsA(nullptr));
    EXPECT_FALSE(PathFileExistsW(nullptr));
    EXPECT_FALSE(PathIsDirectoryA(nullptr));
    EXPECT_FALSE(PathIsDirectoryW(nullptr));
}

TEST(ModuleFileName, NarrowCutsAndTerminates) {
    char self[PATH_MAX] = {};
    // readlink writes no terminator, so the array is zero-initialized and one byte is held back; a
    // name longer than 4 characters makes the size-5 call below truncate.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 4);
    const std::string full = self;

    char buf[PATH_MAX];
    // The return value is the number of characters written, without the terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), full.size());
    EXPECT_EQ(std::string(buf), full);

    std::memset(buf, '#', sizeof buf);
    // With room for 5, four characters and a NUL are written and the count is 4; buf[5] keeps its
    // '#'.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 5), 4u);
    EXPECT_EQ(std::string(buf), full.substr(0, 4));
    EXPECT_EQ(buf[5], '#');

    // Size 1 leaves room only for the terminator, so the count is 0.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 1), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 0), 0u);
    EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 10), 0u);
}

// The same rules apply in wide characters, with sizes counted in wchar_t; the expected name is the
// narrow link target widened, so the function's conversion must agree with widen.
TEST(ModuleFileName, WideCutsAndTerminatesWithinTheBuffer) {
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 4);
    const std::wstring full = widen(self);

    wchar_t buf[PATH_MAX];
    // The size PATH_MAX counts characters, which is the length of buf.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, PATH_MAX), full.size());
    EXPECT_EQ(std::wstring(buf), full);

    std::fill(std::begin(buf), std::end(buf), L'#');
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 4u);
    EXPECT_EQ(std::wstring(buf), full.substr(0, 4));
    EXPECT_EQ(buf[5], L'#');

    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 1), 0u);
    EXPECT_EQ(buf[0], L'\0');
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 0), 0u);
    EXPECT_EQ(GetModuleFileNameW(nullptr, nullptr, 10), 0u);
}
