// Reading, writing and positioning file streams. A stdio update stream needs a
// positioning call between a write and a following read (and back), so each
// transfer inserts one when the stream last went the other way.
#include "VEKInterface.h"

#include <stdio_ext.h>
#include <sys/stat.h>

namespace {

// HANDLE values here are stdio streams, cast back to FILE* on each call. Reads and writes return
// FALSE on a NULL handle or buffer, a zero count or a transfer of no bytes, so end of file reads
// as failure, while a short transfer succeeds with its count. Sizes come either from fstat on the
// stream's descriptor or from seeking to the end.
FILE* streamOf(HANDLE h) { return static_cast<FILE*>(h); }

}  // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, PVOID) {
    if (!hFile || !lpBuffer || nNumberOfBytesToRead == 0) return FALSE;
    FILE* f = streamOf(hFile);
    if (__fwriting(f)) fseeko(f, 0, SEEK_CUR);
    const size_t n = fread(lpBuffer, 1, nNumberOfBytesToRead, f);
    if (n == 0) return FALSE;
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = n;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten, PVOID) {
    if (!hFile || !lpBuffer || nNumberOfBytesToWrite == 0) return FALSE;
    FILE* f = streamOf(hFile);
    if (__freading(f)) fseeko(f, 0, SEEK_CUR);
    const size_t n = fwrite(lpBuffer, 1, nNumberOfBytesToWrite, f);
    if (n == 0) return FALSE;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = n;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) { return hFile && fflush(streamOf(hFile)) == 0 ? TRUE : FALSE; }

BOOL SetFilePointerEx(HANDLE hFile, long offset) {
    // Only positive absolute offsets are accepted; 0 and negatives return FALSE.
    if (!hFile || offset <= 0) return FALSE;
    return fseeko(streamOf(hFile), offset, SEEK_SET) == 0 ? TRUE : FALSE;
}

BOOL SetEndOfFile(HANDLE) { return FALSE; }

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    if (!hFile || !lpFileSize) return FALSE;
    struct stat st;
    if (fstat(fileno(streamOf(hFile)), &st) != 0) return FALSE;
    // st_size is the size on disk, so bytes still in the stream's buffer count only after a flush.
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    if (!hFile) return 0;
    FILE* f = streamOf(hFile);
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    const off_t size = ftello(f);
    // The stream is left at the start, not where it stood before the call.
    fseeko(f, 0, SEEK_SET);
    if (size < 0) return 0;
    const DWORD whole = static_cast<DWORD>(size);
    if (lpFileSizeHigh) *lpFileSizeHigh = whole & ~DWORD{0xFFFFFFFF};
    return whole & 0xFFFFFFFF;
}
