// Deleting, moving and copying. Moves are rename(2), with the mv program as the
// fallback across file systems; copies run "cp -rf". Both programs get an argument
// vector (never a shell line), and the result is what really happened.
#include "VEKInterface.h"

#include "RunProgram.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The last component of `path`, ignoring trailing separators.
std::string lastComponent(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return std::string();
    const size_t slash = path.rfind('/', end);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

}  // namespace

BOOL DeleteFileA(LPCSTR lpFileName) {
    struct stat st;
    if (!lpFileName || stat(lpFileName, &st) != 0 || S_ISDIR(st.st_mode)) {
        errno = ERROR_FILE_NOT_FOUND;
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) return FALSE;
    return unlink(lpFileName) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    toMultiByte name(lpFileName, nullptr);
    return DeleteFileA(name.outp);
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    if (!lpNewFileName || !PathFileExistsA(lpExistingFileName)) return FALSE;
    try {
        // Like mv, a move onto a directory moves into it.
        std::string target = lpNewFileName;
        if (PathIsDirectoryA(lpNewFileName)) target += "/" + lastComponent(lpExistingFileName);
        if (rename(lpExistingFileName, target.c_str()) == 0) return TRUE;
        if (errno != EXDEV) return FALSE;
        return vek::runProgram({"mv", "--", lpExistingFileName, lpNewFileName}) == 0 ? TRUE : FALSE;
    } catch (...) {
        errno = ENOMEM;
        return FALSE;
    }
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    toMultiByte from(lpExistingFileName, nullptr);
    toMultiByte to(lpNewFileName, nullptr);
    return MoveFileA(from.outp, to.outp);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) return FALSE;
    if (bFailIfExists && PathFileExistsA(lpNewFileName)) return FALSE;
    return vek::runProgram({"cp", "-rf", "--", lpExistingFileName, lpNewFileName}) == 0 ? TRUE : FALSE;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    toMultiByte from(lpExistingFileName, nullptr);
    toMultiByte to(lpNewFileName, nullptr);
    return CopyFileA(from.outp, to.outp, bFailIfExists);
}

int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp) {
    if (!lpFileOp) return -1;
    if (lpFileOp->wFunc != FO_COPY) return 0;
    return CopyFileA(lpFileOp->pFrom, lpFileOp->pTo, FALSE) ? 0 : -1;
}

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
    if (!lpFileOp) return -1;
    if (lpFileOp->wFunc != FO_COPY) return 0;
    toMultiByte from(lpFileOp->pFrom, nullptr);
    toMultiByte to(lpFileOp->pTo, nullptr);
    return CopyFileA(from.outp, to.outp, FALSE) ? 0 : -1;
}
