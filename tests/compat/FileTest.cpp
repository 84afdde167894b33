/*
 * Checks a Windows-style file API layer (CreateFileA/W, ReadFile, WriteFile, file sizes, copying,
 * moving, directories and _wfopen) against a POSIX file system, with each test working in its own
 * TempDir. At the centre is a table of expected Outcomes keyed by creation disposition, whether
 * the file exists beforehand, and access mask. checkDispositionTable walks that table with a
 * caller-supplied opener, so the narrow and wide CreateFile paths share one set of expectations.
 * Handles are cast to FILE* throughout, so tests mix the API calls with stdio calls such as fseek,
 * ftell and ferror. Later groups run work in child processes to cover two appenders, shell-like
 * names, and links or FIFOs placed in a world-writable directory.
 */
#include "CompatTestHelpers.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using compattest::entriesOf;
using compattest::widen;
using vektest::fileExists;
using vektest::readFile;
using vektest::TempDir;
using vektest::writeFile;

namespace {

// Returns the mode bits of path. The stat result is not checked, so a missing path yields the
// zeroed mode, which has no execute bit set.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode;
}

// A file holding `content`, opened with `access` and OPEN_EXISTING.
HANDLE existingFile(const std::string& path, const std::string& content, DWORD access) {
    // Writes the content first so that OPEN_EXISTING finds the file. The returned handle may be
    // NULL, and callers assert on it.
    writeFile(path, content);
    return CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// ---- CreateFileA / CreateFileW over every disposition, access and file state ----

struct Outcome {
    // Whether the create call returns a non-NULL handle. The table check asserts this before
    // anything else and stops the case on a mismatch.
    bool opened;
    int error;             // errno after a NULL result, 0 when not checked
    bool existsAfter;      // the file exists right after the call
    long sizeAfter;        // its size then
    bool writes;           // "XY" can be written and flushed
    const char* readBack;  // what reading from offset 0 gives after the write probe; NULL: reading fails
    // Whether the owner execute bit is set afterwards. It is compared only when the file exists
    // after the call.
    bool executable;
};

// Error 0 means errno is not compared. kNoFile expects no handle and no file to be created.
const Outcome kNoFile{false, 0, false, 0, false, nullptr, false};
const Outcome kMissing2{false, ERROR_FILE_NOT_FOUND, false, 0, false, nullptr, false};
// A file that is already present and refused with ERROR_FILE_EXISTS keeps its ten setup bytes.
const Outcome kExists80{false, ERROR_FILE_EXISTS, true, 10, false, nullptr, false};
// No handle is returned, yet the ten-byte file from setup is left in place. The Exec variant
// expects the execute bit to appear even though nothing was opened, because setup cleared it with
// chmod 0644.
const Outcome kUntouched{false, 0, true, 10, false, nullptr, false};
const Outcome kUntouchedExec{false, 0, true, 10, false, nullptr, true};
// These expect a handle on an empty file. Read-only cannot write but reads back nothing.
// Write-only writes but its read fails. Both reads back the probe "XY".
const Outcome kEmptyReadOnly{true, 0, true, 0, false, "", false};
const Outcome kEmptyWriteOnly{true, 0, true, 0, true, nullptr, false};
const Outcome kEmptyBoth{true, 0, true, 0, true, "XY", false};
const Outcome kEmptyBothExec{true, 0, true, 0, true, "XY", true};
// These expect the setup content to be kept. The two-byte probe overwrites offset 0, so
// "0123456789" reads back as "XY23456789". The size of 10 is taken before the probe.
const Outcome kKeptReadOnly{true, 0, true, 10, false, "0123456789", false};
const Outcome kKeptBoth{true, 0, true, 10, true, "XY23456789", false};
const Outcome kKeptBothExec{true, 0, true, 10, true, "XY23456789", true};

// The order of this array is the column order of DispositionRow::byAccess: read, write, both, no
// access, FILE_ALL_ACCESS. The loop indexes both with the same a, from 0 to 4.
const DWORD kAccesses[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE, 0, FILE_ALL_ACCESS};

struct DispositionRow {
    DWORD disposition;
    bool present;  // the file exists before the call, holding "0123456789"
    // Holds one expected Outcome per entry of kAccesses, in the same order.
    Outcome byAccess[5];
};

// Each disposition appears twice, once with the file missing and once present. Rules visible here:
// access 0 never opens. FILE_ALL_ACCESS matches read+write plus the execute bit. OPEN_ALWAYS with
// GENERIC_WRITE on a missing file still reads back (kEmptyBoth). Disposition 7 opens nothing and
// creates nothing.
const DispositionRow kDispositions[] = {
    {CREATE_NEW, false, {kEmptyReadOnly, kEmptyWriteOnly, kEmptyBoth, kNoFile, kEmptyBothExec}},
    {CREATE_NEW, true, {kExists80, kExists80, kExists80, kExists80, kExists80}},
    {CREATE_ALWAYS, false, {kEmptyReadOnly, kEmptyWriteOnly, kEmptyBoth, kNoFile, kEmptyBothExec}},
    {CREATE_ALWAYS, true, {kEmptyReadOnly, kEmptyWriteOnly, kEmptyBoth, kUntouched, kEmptyBothExec}},
    {OPEN_EXISTING, false, {kMissing2, kMissing2, kMissing2, kMissing2, kMissing2}},
    {OPEN_EXISTING, true, {kKeptReadOnly, kKeptBoth, kKeptBoth, kUntouched, kKeptBothExec}},
    {OPEN_ALWAYS, false, {kEmptyReadOnly, kEmptyBoth, kEmptyBoth, kNoFile, kEmptyBothExec}},
    {OPEN_ALWAYS, true, {kKeptReadOnly, kKeptBoth, kKeptBoth, kUntouched, kKeptBothExec}},
    {TRUNCATE_EXISTING, false, {kMissing2, kMissing2, kMissing2, kMissing2, kMissing2}},
    {TRUNCATE_EXISTING, true, {kEmptyReadOnly, kEmptyWriteOnly, kEmptyBoth, kUntouched, kEmptyBothExec}},
    {7, false, {kNoFile, kNoFile, kNoFile, kNoFile, kNoFile}},
    {7, true, {kUntouched, kUntouched, kUntouched, kUntouched, kUntouchedExec}},
};

using CreateFn = std::function<HANDLE(const std::string&, DWORD, DWORD)>;

// Runs 12 rows times 5 accesses, giving 60 cases, each on a fresh file f0, f1 and so on, so no
// case sees another's leftovers. Each case checks the handle, errno, existence and size before any
// I/O. It then probes writing "XY" and reading from offset 0, and finally the execute bit.
void checkDispositionTable(const CreateFn& create) {
    TempDir dir;
    int n = 0;
    for (const auto& row : kDispositions) {
        for (int a = 0; a < 5; ++a) {
            const Outcome& want = row.byAccess[a];
            const std::string path = dir.file("f" + std::to_string(n++));
            SCOPED_TRACE("disposition " + std::to_string(row.disposition) + (row.present ? " present" : " missing") +
                         " access 0x" + [&] {
                             std::ostringstream o;
                             o << std::hex << kAccesses[a];
                             return o.str();
                         }());
            if (row.present) {
                // chmod 0644 clears any execute bit, so an executable result afterwards can only
                // come from the create call itself.
                writeFile(path, "0123456789");
                chmod(path.c_str(), 0644);
            }
            // Cleared so that a stale errno from setup cannot satisfy the error check.
            errno = 0;
            HANDLE h = create(path, kAccesses[a], row.disposition);
            ASSERT_EQ(h != nullptr, want.opened);
            if (!h && want.error) {
                EXPECT_EQ(errno, want.error);
            }
            EXPECT_EQ(fileExists(path), want.existsAfter);
            if (want.existsAfter) {
                // Compared before the write probe, so the size reflects only creation or
                // truncation by the call.
                EXPECT_EQ(static_cast<long>(readFile(path).size()), want.sizeAfter);
            }
            if (h) {
                FILE* f = static_cast<FILE*>(h);
                DWORD written = 0;
                // The flush pushes buffered bytes to the file so that a write failure shows up
                // here. The && skips the flush when the write already failed.
                const bool writes = WriteFile(h, "XY", 2, &written, nullptr) && FlushFileBuffers(h);
                EXPECT_EQ(writes, want.writes);
                // Clears the error flag a failed write may have set, so the ferror checks below
                // judge only the read.
                clearerr(f);
                // Rewinds to offset 0. The seek is also the positioning step that stdio update
                // streams need between writing and reading.
                ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
                char buf[32] = {};
                DWORD got = 0;
                const bool read = ReadFile(h, buf, sizeof buf, &got, nullptr);
                if (want.readBack) {
                    EXPECT_FALSE(ferror(f));
                    // Reading an empty file fails at end of file without setting the error flag.
                    // That is how readBack "" is met, since got is ignored when read is false.
                    EXPECT_EQ(std::string(buf, read ? got : 0), want.readBack);
                } else {
                    EXPECT_FALSE(read);
                    EXPECT_TRUE(ferror(f));
                }
                // CloseHandle returns 0 on success here, and -1 for NULL as tested further down.
                EXPECT_EQ(CloseHandle(h), 0);
            }
            if (fileExists(path)) {
                // Only the owner execute bit is compared with want.executable.
                EXPECT_EQ((modeOf(path) & S_IXUSR) != 0, want.executable);
            }
        }
    }
}

}  // namespace

TEST(CreateFile, DispositionAccessTableNarrow) {
    checkDispositionTable([](const std::string& p, DWORD access, DWORD disp) {
        return CreateFileA(p.c_str(), access, 0, nullptr, disp, 0, nullptr);
    });
}

// Runs the same table through CreateFileW, with the path widened first.
TEST(CreateFile, DispositionAccessTableWide) {
    checkDispositionTable([](const std::string& p, DWORD access, DWORD disp) {
        return CreateFileW(widen(p).c_str(), access, 0, nullptr, disp, 0, nullptr);
    });
}

TEST(CreateFile, NullNameOpensNothing) {
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr), nullptr);
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr), nullptr);
}

// Trace: reading "01" leaves the position at 2, and "AB" overwrites bytes 2 and 3. The next read
// gives "45", and "C" lands at byte 6, giving "01AB45C789". Alternating directions needs no
// explicit seek from the caller.
TEST(CreateFile, UpdateStreamSwitchesBetweenReadingAndWriting) {
    TempDir dir;
    const std::string path = dir.file("u");
    HANDLE h = existingFile(path, "0123456789", GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(h, nullptr);
    char buf[4] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "01");
    ASSERT_TRUE(WriteFile(h, "AB", 2, &n, nullptr));
    ASSERT_TRUE(ReadFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "45");
    ASSERT_TRUE(WriteFile(h, "C", 1, &n, nullptr));
    EXPECT_EQ(CloseHandle(h), 0);
    EXPECT_EQ(readFile(path), "01AB45C789");
}

// ---- Streams: VekCreateFile, positioning, sizes, closing ----

TEST(FileStream, VekCreateFileAppendsWhateverThePosition) {
    // VekCreateFile refuses both a NULL and an empty path.
    TempDir dir;
    EXPECT_EQ(VekCreateFile(nullptr), nullptr);
    EXPECT_EQ(VekCreateFile(""), nullptr);

    const std::string path = dir.file("log");
    HANDLE h = VekCreateFile(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(fileExists(path));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // SetFilePointerEx takes an offset from the start here, so 5 puts the next read at '5'.
    ASSERT_TRUE(SetFilePointerEx(h, 5));
    char c = 0;
    ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(c, '5');  // reads from the position...
    ASSERT_TRUE(WriteFile(h, "AB", 2, &n, nullptr));
    ASSERT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(readFile(path), "0123456789AB");  // ...writes at the end
    EXPECT_TRUE(VekCloseFile(h));
    // VekCloseFile reports success as true and fails for NULL, unlike CloseHandle's 0 and -1
    // results.
    EXPECT_FALSE(VekCloseFile(nullptr));

    // Reopening keeps the content and still appends.
    h = VekCreateFile(path.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WriteFile(h, "C", 1, &n, nullptr));
    EXPECT_EQ(CloseHandle(h), 0);
    EXPECT_EQ(readFile(path), "0123456789ABC");
}

TEST(FileStream, PositionSizeAndEndOfFile) {
    TempDir dir;
    const std::string path = dir.file("ten");
    HANDLE h = existingFile(path, "0123456789", GENERIC_READ);
    ASSERT_NE(h, nullptr);
    FILE* f = static_cast<FILE*>(h);

    // Only positive offsets are accepted. 0 and -1 both fail and leave the position at 3, as ftell
    // then shows.
    EXPECT_FALSE(SetFilePointerEx(nullptr, 5));
    ASSERT_TRUE(SetFilePointerEx(h, 3));
    EXPECT_FALSE(SetFilePointerEx(h, 0));
    EXPECT_FALSE(SetFilePointerEx(h, -1));
    EXPECT_EQ(ftell(f), 3);
    ASSERT_TRUE(SetFilePointerEx(h, 5));
    char buf[16] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "56789");  // a short read is success with the smaller count

    // A read at end of file fails and leaves the count variable unwritten, so the sentinel 77
    // survives.
    DWORD untouched = 77;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &untouched, nullptr));
    EXPECT_EQ(untouched, 77u);
    // A zero length, a NULL buffer or a NULL handle each make ReadFile fail. SetEndOfFile fails on
    // this read handle.
    EXPECT_FALSE(ReadFile(h, buf, 0, &n, nullptr));
    EXPECT_FALSE(ReadFile(h, nullptr, 4, &n, nullptr));
    EXPECT_FALSE(ReadFile(nullptr, buf, 4, &n, nullptr));
    EXPECT_FALSE(SetEndOfFile(h));

    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 10);
    EXPECT_FALSE(GetFileSizeEx(nullptr, &size));
    EXPECT_EQ(CloseHandle(h), 0);
    EXPECT_EQ(CloseHandle(nullptr), -1);
    EXPECT_EQ(readFile(path), "0123456789");
}

// GetFileSize returns the low part and also leaves the stream at offset 0, even after it was moved
// to 3.
TEST(FileStream, GetFileSizeRewindsAndSplitsTheHighPart) {
    TempDir dir;
    const std::string path = dir.file("five");
    HANDLE h = existingFile(path, "abcde", GENERIC_READ);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SetFilePointerEx(h, 3));
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(ftell(static_cast<FILE*>(h)), 0);
    EXPECT_EQ(GetFileSize(nullptr, &high), 0u);
    CloseHandle(h);

    // Above 4 GiB the high part is the size with its low 32 bits cleared (sparse file).
    const std::string big = dir.file("big");
    writeFile(big, "");
    // 0x100000005 is 4 GiB plus 5 bytes, set by truncate without writing data. The low part is 5,
    // and 0x100000005 with its low 32 bits cleared is 0x100000000.
    ASSERT_EQ(truncate(big.c_str(), 0x100000005LL), 0);
    h = CreateFileA(big.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetFileSize(h, &high), 5u);
    EXPECT_EQ(high, 0x100000000u);
    CloseHandle(h);
}

// Bytes written through VekCreateFile sit in the stream buffer until flushed. So after writing
// "abc" the size reads 0, and after FlushFileBuffers it reads 3.
TEST(FileStream, SizeCountsOnlyWhatReachedTheFile) {
    TempDir dir;
    const std::string path = dir.file("buffered");
    HANDLE h = VekCreateFile(path.c_str());
    ASSERT_NE(h, nullptr);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0);
    ASSERT_TRUE(FlushFileBuffers(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 3);
    EXPECT_FALSE(FlushFileBuffers(nullptr));
    // Zero-length writes, NULL data and NULL handles all make WriteFile fail.
    EXPECT_FALSE(WriteFile(h, "x", 0, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, nullptr, 1, &n, nullptr));
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &n, nullptr));
    CloseHandle(h);
}

// _wfopen passes the caller's mode through. "a" appends, "r" refuses writes, "w+" truncates, "wx"
// refuses an existing file, and an unknown mode fails.
TEST(FileStream, WfopenHonoursTheCallersMode) {
    TempDir dir;
    const std::string path = dir.file("w.txt");
    writeFile(path, "keep");
    FILE* f = _wfopen(widen(path).c_str(), L"a");
    ASSERT_NE(f, nullptr);
    fputs("+more", f);
    fclose(f);
    EXPECT_EQ(readFile(path), "keep+more");

    f = _wfopen(widen(path).c_str(), L"r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputc('x', f), EOF);  // read-only stream
    fclose(f);

    f = _wfopen(widen(path).c_str(), L"w+");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(readFile(path), "");

    // Opening a missing file for reading fails and does not create it.
    EXPECT_EQ(_wfopen(widen(dir.file("missing")).c_str(), L"r"), nullptr);
    EXPECT_FALSE(fileExists(dir.file("missing")));
    EXPECT_EQ(_wfopen(widen(path).c_str(), L"wx"), nullptr);  // exclusive create of an existing file
    EXPECT_EQ(_wfopen(widen(path).c_str(), L"q"), nullptr);
    EXPECT_EQ(_wfopen(nullptr, L"r"), nullptr);
    EXPECT_EQ(_wfopen(widen(path).c_str(), nullptr), nullptr);
    // The name is dir + "/" + (1100 - dir length) characters, 1101 in total, and the open is
    // expected to fail.
    const std::wstring longName = widen(dir.path()) + L"/" + std::wstring(1100 - dir.path().size(), L'n');
    EXPECT_EQ(_wfopen(longName.c_str(), L"w"), nullptr);
}

// ---- Many writers on one log file ----

TEST(FileStream, TwoProcessesAppendWholeLines) {
    // Two children each append 1000 lines such as "A-17-" plus 80 tag characters and CRLF. The
    // file is then parsed to prove that every line arrived whole, unmixed and exactly once, 2000
    // lines in all.
    TempDir dir;
    const std::string path = dir.file("shared.log");
    const int kLines = 1000;
    auto writer = [&](char tag) {
        // The two threads exist only so that both runInChild calls, and so both writers, run at
        // the same time.
        return vektest::runInChild([&] {
            HANDLE h = VekCreateFile(path.c_str());
            // Exit codes 1, 2 and 3 tell which step failed in the child.
            if (!h) return 1;
            const std::string padding(80, tag);
            for (int i = 0; i < kLines; ++i) {
                const std::string line = std::string(1, tag) + "-" + std::to_string(i) + "-" + padding;
                DWORD n = 0;
                // The log writer moves to the old end first; appending must not care.
                SetFilePointerEx(h, 1);
                // The line and its CRLF stay in the stream buffer until the flush, so each line
                // reaches the file together with its terminator.
                if (!WriteFile(h, line.data(), line.size(), &n, nullptr) || !WriteFile(h, "\r\n", 2, &n, nullptr) ||
                    !FlushFileBuffers(h)) {
                    return 2;
                }
            }
            return VekCloseFile(h) ? 0 : 3;
        });
    };
    vektest::ProcessResult a, b;
    std::thread ta([&] { a = writer('A'); });
    std::thread tb([&] { b = writer('B'); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.exited && a.exitCode == 0);
    ASSERT_TRUE(b.exited && b.exitCode == 0);

    std::istringstream in(readFile(path));
    std::set<std::string> seen;
    std::string line;
    int count = 0;
    // getline splits on '\n' and leaves the '\r' of CRLF at the end, which is checked and then
    // dropped.
    while (std::getline(in, line)) {
        ++count;
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        const char tag = line[0];
        ASSERT_TRUE(tag == 'A' || tag == 'B') << line;
        // The search starts at index 2 to skip the dash after the tag. For "A-17-AAA…" the dash is
        // at 4 and the key is "A-17", which must be unique.
        const size_t dash = line.find('-', 2);
        ASSERT_NE(dash, std::string::npos) << line;
        ASSERT_EQ(line.substr(dash + 1), std::string(80, tag)) << line;
        EXPECT_TRUE(seen.insert(line.substr(0, dash)).second) << line;
    }
    EXPECT_EQ(count, 2 * kLines);
    EXPECT_EQ(seen.size(), 2u * kLines);
}

// ---- Deleting, copying, moving ----

TEST(FileOperations, DeleteFile) {
    // Deleting a directory fails with ERROR_FILE_NOT_FOUND in errno and leaves it in place, the
    // same result as for a missing path.
    TempDir dir;
    const std::string file = dir.file("f");
    writeFile(file, "x");
    const std::string sub = dir.file("d");
    mkdir(sub.c_str(), 0755);

    errno = 0;
    EXPECT_FALSE(DeleteFileA(sub.c_str()));
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(fileExists(sub));
    errno = 0;
    EXPECT_FALSE(DeleteFileA(dir.file("missing").c_str()));
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(DeleteFileW(widen(file).c_str()));
    EXPECT_FALSE(fileExists(file));
    EXPECT_FALSE(DeleteFileA(nullptr));
}

// With the third argument TRUE, an existing target is refused and left as is. With FALSE it is
// overwritten.
TEST(FileOperations, CopyFile) {
    TempDir dir;
    const std::string src = dir.file("src");
    const std::string dst = dir.file("dst");
    writeFile(src, "new");
    writeFile(dst, "old");
    EXPECT_FALSE(CopyFileA(src.c_str(), dst.c_str(), TRUE));
    EXPECT_EQ(readFile(dst), "old");
    EXPECT_TRUE(CopyFileA(src.c_str(), dst.c_str(), FALSE));
    EXPECT_EQ(readFile(dst), "new");
    EXPECT_TRUE(CopyFileW(widen(src).c_str(), widen(dir.file("w")).c_str(), TRUE));
    EXPECT_EQ(readFile(dir.file("w")), "new");

    // Directories are copied with their content.
    const std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sub").c_str(), 0755);
    writeFile(tree + "/sub/leaf", "leaf");
    EXPECT_TRUE(CopyFileA(tree.c_str(), dir.file("tree2").c_str(), FALSE));
    EXPECT_EQ(readFile(dir.file("tree2/sub/leaf")), "leaf");

    // What really happened is reported.
    EXPECT_FALSE(CopyFileA(dir.file("missing").c_str(), dir.file("m2").c_str(), FALSE));
    EXPECT_FALSE(CopyFileA(nullptr, dst.c_str(), FALSE));
}

// wFunc 1 returns 0 yet creates nothing, and only FO_COPY copies. A missing source or a NULL
// struct returns -1.
TEST(FileOperations, ShFileOperationCopiesOnlyForFunctionTwo) {
    TempDir dir;
    const std::string src = dir.file("src");
    writeFile(src, "data");
    const std::string dst = dir.file("dst");
    SHFILEOPSTRUCTA op{};
    op.wFunc = 1;
    op.pFrom = src.c_str();
    op.pTo = dst.c_str();
    EXPECT_EQ(SHFileOperationA(&op), 0);
    EXPECT_FALSE(fileExists(dst));
    op.wFunc = FO_COPY;
    EXPECT_EQ(SHFileOperationA(&op), 0);
    EXPECT_EQ(readFile(dst), "data");
    const std::string missing = dir.file("missing");
    op.pFrom = missing.c_str();
    EXPECT_EQ(SHFileOperationA(&op), -1);

    const std::wstring wsrc = widen(src), wdst = widen(dir.file("wide"));
    SHFILEOPSTRUCTW wop{};
    wop.wFunc = FO_COPY;
    wop.pFrom = wsrc.c_str();
    wop.pTo = wdst.c_str();
    EXPECT_EQ(SHFileOperationW(&wop), 0);
    EXPECT_EQ(readFile(dir.file("wide")), "data");
    EXPECT_EQ(SHFileOperationA(nullptr), -1);
}

// A missing source fails without creating the target. Moving onto an existing directory puts the
// file inside it.
TEST(FileOperations, MoveFile) {
    TempDir dir;
    const std::string src = dir.file("src");
    writeFile(src, "data");
    EXPECT_FALSE(MoveFileA(dir.file("missing").c_str(), dir.file("x").c_str()));
    EXPECT_FALSE(fileExists(dir.file("x")));
    EXPECT_TRUE(MoveFileA(src.c_str(), dir.file("moved").c_str()));
    EXPECT_FALSE(fileExists(src));
    EXPECT_EQ(readFile(dir.file("moved")), "data");

    // Onto a directory: into it.
    mkdir(dir.file("box").c_str(), 0755);
    EXPECT_TRUE(MoveFileW(widen(dir.file("moved")).c_str(), widen(dir.file("box")).c_str()));
    EXPECT_EQ(readFile(dir.file("box/moved")), "data");

    // A file cannot replace a non-empty directory: reported, not hidden.
    writeFile(dir.file("f"), "f");
    mkdir(dir.file("full").c_str(), 0755);
    mkdir(dir.file("full/f").c_str(), 0755);
    writeFile(dir.file("full/f/x"), "x");
    // The move would have to place f at full/f, which is a non-empty directory. It fails and the
    // source keeps its content.
    EXPECT_FALSE(MoveFileA(dir.file("f").c_str(), dir.file("full").c_str()));
    EXPECT_EQ(readFile(dir.file("f")), "f");
}

// Runs only when /dev/shm accepts a temporary directory and lies on a different device than the
// TempDir, so the move must cross file systems. The source contains ";touch CANARY" and the target
// starts with "-", and both must be treated as plain names.
TEST(FileOperations, MoveAcrossFileSystems) {
    TempDir here;
    struct stat a {
    }, b{};
    char shm[] = "/dev/shm/vektest.XXXXXX";
    if (stat(here.path().c_str(), &a) != 0 || !mkdtemp(shm)) GTEST_SKIP() << "no second file system";
    const std::string there = shm;
    stat(there.c_str(), &b);
    if (a.st_dev == b.st_dev) {
        rmdir(shm);
        GTEST_SKIP() << "temporary directories share one file system";
    }
    const std::string src = here.file("x;touch CANARY");
    writeFile(src, "payload");
    const std::string dst = there + "/-moved file";
    const BOOL moved = MoveFileA(src.c_str(), dst.c_str());
    // Cleanup runs before the checks, and the moved file is unlinked first because rmdir only
    // removes an empty directory.
    const std::string content = readFile(dst);
    unlink(dst.c_str());
    rmdir(shm);
    EXPECT_TRUE(moved);
    EXPECT_EQ(content, "payload");
    EXPECT_FALSE(fileExists(src));
    EXPECT_FALSE(fileExists(here.file("CANARY")));
}

// ---- Directories ----

TEST(Directories, CreateAndRemove) {
    // SHCreateDirectoryEx creates every missing parent and returns 0 when the path already exists.
    // Doubled and trailing slashes are accepted. It returns -1 for a file, a path under a file,
    // NULL or an empty string.
    TempDir dir;
    const std::string deep = dir.file("a/b/c");
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, deep.c_str(), nullptr), 0);
    EXPECT_TRUE(PathIsDirectoryA(deep.c_str()));
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, deep.c_str(), nullptr), 0);  // already there
    EXPECT_EQ(SHCreateDirectoryA(nullptr, (deep + "//d/").c_str()), 0);
    EXPECT_TRUE(PathIsDirectoryA(dir.file("a/b/c/d").c_str()));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, widen(dir.file("w/x")).c_str(), nullptr), 0);
    EXPECT_EQ(SHCreateDirectoryW(nullptr, widen(dir.file("w/y")).c_str()), 0);
    EXPECT_TRUE(PathIsDirectoryA(dir.file("w/x").c_str()));
    EXPECT_TRUE(PathIsDirectoryA(dir.file("w/y").c_str()));

    writeFile(dir.file("file"), "");
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, dir.file("file").c_str(), nullptr), -1);
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, dir.file("file/sub").c_str(), nullptr), -1);
    EXPECT_EQ(SHCreateDirectoryExA(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(SHCreateDirectoryA(nullptr, nullptr), -1);
    EXPECT_EQ(SHCreateDirectoryA(nullptr, ""), -1);

    // CreateDirectoryA and CreateDirectoryW report success yet create nothing.
    EXPECT_TRUE(CreateDirectoryA(dir.file("never").c_str(), nullptr));
    EXPECT_TRUE(CreateDirectoryW(widen(dir.file("never")).c_str(), nullptr));
    EXPECT_FALSE(fileExists(dir.file("never")));

    // RemoveDirectory removes only empty directories, so a/b fails while d and then c succeed.
    EXPECT_FALSE(RemoveDirectoryA(dir.file("a/b").c_str()));  // not empty
    EXPECT_TRUE(RemoveDirectoryA(dir.file("a/b/c/d").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(widen(dir.file("a/b/c")).c_str()));
    EXPECT_FALSE(fileExists(dir.file("a/b/c")));
    EXPECT_FALSE(RemoveDirectoryA(nullptr));

    char buf[64] = "unchanged";
    wchar_t wbuf[64] = L"unchanged";
    // The temp path and temp file name calls return 0 and leave both buffers as they were.
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 0u);
    EXPECT_EQ(GetTempPathW(64, wbuf), 0u);
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "p", 0, buf), 0u);
    EXPECT_EQ(GetTempFileNameW(L"/x", L"p", 0, wbuf), 0u);
    EXPECT_STREQ(buf, "unchanged");
    EXPECT_STREQ(wbuf, L"unchanged");
}

// ---- Names that a shell would take apart ----

TEST(FileOperations, NamesAreNeverCommands) {
    const std::vector<std::string> names = {"a b", "x;touch CANARY", "$(touch CANARY)",
                                            "-rf", "`touch CANARY`", "q'\"&|>CANARY"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const auto result = vektest::runInChild([&] {
            if (chdir(dir.path().c_str()) != 0) return 10;
            writeFile("seed", "seed");
            if (SHCreateDirectoryExA(nullptr, name.c_str(), nullptr) != 0) return 1;
            if (SHCreateDirectoryA(nullptr, (name + "/" + name).c_str()) != 0) return 2;
            if (!CopyFileA("seed", (name + "-copy").c_str(), FALSE)) return 3;
            if (!CopyFileA(name.c_str(), (name + "-tree").c_str(), FALSE)) return 4;
            if (!MoveFileA((name + "-copy").c_str(), (name + "-moved").c_str())) return 5;
            HANDLE h = CreateFileA((name + "-exec").c_str(), FILE_ALL_ACCESS, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (!h) return 6;
            CloseHandle(h);
            return 0;
        });
        ASSERT_TRUE(result.exited) << result.output;
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(entriesOf(dir.path()),
                  (std::set<std::string>{"seed", name, name + "-tree", name + "-moved", name + "-exec"}));
        // The directory holds the nested entry made by SHCreateDirectoryA, and the tree copy
        // carries it along.
        EXPECT_EQ(entriesOf(dir.file(name)), std::set<std::string>{name});
        EXPECT_EQ(entriesOf(dir.file(name + "-tree")), std::set<std::string>{name});
        EXPECT_EQ(readFile(dir.file(name + "-moved")), "seed");
        // CREATE_ALWAYS with FILE_ALL_ACCESS gives the new file the owner execute bit.
        EXPECT_NE(modeOf(dir.file(name + "-exec")) & S_IXUSR, 0u);
    }
}

// ---- Planted links in shared directories ----

TEST(FileOpen, PlantedLinkInSharedDirectoryIsNotFollowed) {
    compattest::PlantedLink planted("log", "precious");
    ASSERT_TRUE(planted.ok);
    const std::string& victim = planted.victim;
    const std::string& link = planted.link;
    const std::string dangling = planted.shared.file("dangling");
    const std::string danglingTarget = planted.privateDir.file("created-through-link");
    // Adds a second, dangling link in the shared directory whose target does not exist yet in the
    // private directory.
    ASSERT_EQ(symlink(danglingTarget.c_str(), dangling.c_str()), 0);

    // Every writing or creating open through either link, by any of these routes, must return
    // NULL.
    for (const std::string& path : {link, dangling}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(VekCreateFile(path.c_str()), nullptr);
        for (DWORD disp : {CREATE_ALWAYS, OPEN_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING}) {
            EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disp, 0, nullptr), nullptr) << disp;
        }
        EXPECT_EQ(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr),
                  nullptr);
        EXPECT_EQ(_wfopen(widen(path).c_str(), L"w"), nullptr);
        EXPECT_EQ(_wfopen(widen(path).c_str(), L"a+"), nullptr);
    }
    // Execute access changes the file's mode: a link must not carry that to its target.
    for (DWORD access : {DWORD(GENERIC_EXECUTE), DWORD(GENERIC_READ | GENERIC_EXECUTE)}) {
        // These opens may succeed or fail. Only their effect on the victim's mode is checked
        // below.
        if (HANDLE h = CreateFileA(link.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr)) CloseHandle(h);
    }
    EXPECT_EQ(readFile(victim), "precious");
    // None of the victim's execute bits may be set.
    EXPECT_EQ(modeOf(victim) & 0111, 0u);
    EXPECT_FALSE(fileExists(danglingTarget));

    // Reading through a link is harmless and still works.
    HANDLE h = CreateFileA(link.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, nullptr);
    CloseHandle(h);
}

// A FIFO named log sits in a sticky, world-writable directory. The child counts every open that
// succeeds and returns that count, and the 10-second limit turns a blocking open into a timeout
// instead of a hang.
TEST(FileOpen, PlantedFifoInSharedDirectoryIsRefusedWithoutBlocking) {
    TempDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    const std::string fifo = shared.file("log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Nobody reads the FIFO, so a write-only open or any write would block for good.
    const vektest::ProcessResult r = vektest::runInChild(
        [&] {
            int failures = 0;
            if (HANDLE h = VekCreateFile(fifo.c_str())) {
                ++failures;
                CloseHandle(h);
            }
            for (const wchar_t* mode : {L"w", L"a", L"a+"}) {
                if (FILE* f = _wfopen(widen(fifo).c_str(), mode)) {
                    ++failures;
                    fclose(f);
                }
            }
            if (HANDLE h = CreateFileA(fifo.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr)) {
                ++failures;
                CloseHandle(h);
            }
            return failures;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(r.exited) << (r.timedOut ? "timed out" : "killed");
    EXPECT_EQ(r.exitCode, 0);
}

// Outside a shared directory, VekCreateFile follows the link and appends "b" to the target's "a".
TEST(FileOpen, LinkInPrivateDirectoryIsFollowed) {
    TempDir dir;
    const std::string target = dir.file("real.log");
    writeFile(target, "a");
    ASSERT_EQ(symlink(target.c_str(), dir.file("link.log").c_str()), 0);
    HANDLE h = VekCreateFile(dir.file("link.log").c_str());
    ASSERT_NE(h, nullptr);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "b", 1, &n, nullptr));
    EXPECT_EQ(CloseHandle(h), 0);
    EXPECT_EQ(readFile(target), "ab");
}
