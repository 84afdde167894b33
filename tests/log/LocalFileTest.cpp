// The file object on local files.
#include "TestSupport.h"
#include "VekFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each byte becomes one wide character of the same value, which carries ASCII paths unchanged.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The two bytes the tests expect at the start of a file opened in unicode mode, wherever the mode
// writes a mark.
const std::string kMark = "\xFF\xFE";

// The mark follows the open mode, not the file. A new file gets it in open-always unicode mode. An
// existing file in create-always mode keeps its old content and gets the mark after it. Opening
// for write without either flag still makes the file, but writes no mark.
TEST(VekFileLocal, ByteOrderMarkOnlyWhereTheOpenModeAsksForIt) {
    struct Case {
        const char* name;
        bool existsBefore;
        BOOL autoCreate, createAlways, unicode;
        std::string expected;  // content after open + write "x"
    } cases[] = {
        {"new, open-always, unicode", false, TRUE, FALSE, TRUE, kMark + "x"},
        {"new, open-always, plain", false, TRUE, FALSE, FALSE, "x"},
        {"existing, open-always, unicode", true, TRUE, FALSE, TRUE,
         "old"
         "x"},
        {"existing, create-always, unicode", true, FALSE, TRUE, TRUE, "old" + kMark + "x"},
        {"new, open-existing with write, unicode", false, FALSE, FALSE, TRUE, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vektest::TempDir dir;
        const std::string path = dir.file("f.txt");
        if (c.existsBefore) vektest::writeFile(path, "old");
        CVekFile file;
        // The arguments are name, write, autoCreate, createAlways, unicode. A return of 0 means
        // success.
        ASSERT_EQ(file.OpenFile(wide(path).c_str(), TRUE, c.autoCreate, c.createAlways, c.unicode), 0u);
        BYTE x = 'x';
        // count goes in as the number of bytes to write and comes back as the number written.
        DWORD count = 1;
        EXPECT_TRUE(file.Write(&x, count));
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(file.CloseFile(), 0u);
        EXPECT_EQ(vektest::readFile(path), c.expected);
    }
}

// Each failing open must leave GetFileID at 0. The NULL and empty names expect the same code. The
// directory-for-write and symlink-for-write cases expect the errno values themselves.
TEST(VekFileLocal, OpenFailuresLeaveTheObjectClosed) {
    vektest::TempDir dir;
    const std::string link = dir.file("link");
    const std::string victim = dir.file("victim");
    vektest::writeFile(victim, "keep");
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    struct Case {
        const char* name;
        const wchar_t* path;
        BOOL write;
        DWORD expected;
    };
    const std::wstring missing = wide(dir.file("missing"));
    const std::wstring directory = wide(dir.path());
    const std::wstring symlinked = wide(link);
    const Case cases[] = {
        {"NULL name", nullptr, TRUE, 87},
        {"empty name", L"", TRUE, 87},
        {"missing, read only", missing.c_str(), FALSE, 2},
        {"directory, read only", directory.c_str(), FALSE, 4},
        {"directory, write", directory.c_str(), TRUE, EISDIR},
        {"symlink, write", symlinked.c_str(), TRUE, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVekFile file;
        EXPECT_EQ(file.OpenFile(c.path, c.write, TRUE, FALSE, TRUE), c.expected);
        EXPECT_EQ(file.GetFileID(), 0u);
    }
    // Even with autoCreate TRUE, a read-only open of a missing name does not create it.
    EXPECT_FALSE(vektest::fileExists(dir.file("missing")));
    // The write open through the symlink did not reach the file it points at.
    EXPECT_EQ(vektest::readFile(victim), "keep");
}

TEST(VekFileLocal, ReadsWritesAndSeeks) {
    vektest::TempDir dir;
    const std::string path = dir.file("data.bin");
    vektest::writeFile(path, "0123456789");
    CVekFile file;
    ASSERT_EQ(file.OpenFile(wide(path).c_str(), FALSE, FALSE, FALSE, FALSE), 0u);
    EXPECT_NE(file.GetFileID(), 0u);

    ULONGLONG size = 0;
    EXPECT_TRUE(file.GetFileSize(size));
    EXPECT_EQ(size, 10u);
    // After seeking to 4, a 3-byte read returns "456" and leaves the position at 7.
    EXPECT_EQ(file.SeekTo(4), 0u);
    BYTE buf[4] = {};
    DWORD count = 3;
    EXPECT_TRUE(file.Read(buf, count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "456");

    // Seeking to the start is refused: a failure code, and the position stays.
    EXPECT_NE(file.SeekToBegin(), 0u);
    // The refused SeekToBegin left the position at 7, so the next two bytes are "78".
    count = 2;
    EXPECT_TRUE(file.Read(buf, count));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "78");

    // Writes append whatever the position.
    EXPECT_EQ(file.SeekTo(1), 0u);
    BYTE tail[] = {'A', 'B'};
    count = 2;
    EXPECT_TRUE(file.Write(tail, count));
    EXPECT_EQ(file.Flush(), 0u);
    // After SeekToEnd, a read of one byte fails: Read returns false at the end of the file.
    EXPECT_EQ(file.SeekToEnd(), 0u);
    count = 1;
    EXPECT_FALSE(file.Read(buf, count));  // at the end
    EXPECT_NE(file.SetEndOfFile(), 0u);   // never shortens
    EXPECT_EQ(file.CloseFile(), 0u);
    EXPECT_EQ(file.GetFileID(), 0u);
    // "AB" went after the original ten bytes even though the position was 1, so the file is 12
    // bytes.
    EXPECT_EQ(vektest::readFile(path), "0123456789AB");
}

// With no file open, both seeks return 2, Write fails and sets count to 0, Flush fails, and
// CloseFile still returns 0.
TEST(VekFileLocal, OperationsWithoutAnOpenFile) {
    CVekFile file;
    EXPECT_EQ(file.SeekTo(5), 2u);
    EXPECT_EQ(file.SeekToBegin(), 2u);
    ULONGLONG size = 0;
    EXPECT_FALSE(file.GetFileSize(size));
    BYTE b = 0;
    DWORD count = 1;
    EXPECT_FALSE(file.Write(&b, count));
    EXPECT_EQ(count, 0u);
    EXPECT_NE(file.Flush(), 0u);
    EXPECT_EQ(file.CloseFile(), 0u);
}

}  // namespace
