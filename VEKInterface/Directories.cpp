// Directories. SHCreateDirectory* creates every missing level with mkdir(2), the
// way "mkdir -p" does; a directory that is already there counts as created.
#include "VEKInterface.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace {

// Creates the path one prefix at a time, then checks the whole path. The loop cuts at each '/' and
// at the string's end, skipping position 0 and repeated slashes: for "a//b/", mkdir gets "a" and
// then "a//b". EEXIST from mkdir is ignored, so the final stat decides, and a path ending at a
// non-directory fails with EEXIST. The result is 0, or -1 with errno; NULL gives -1 with errno
// untouched.
int makeDirectories(const char* path) {
    if (!path) return -1;
    if (!*path) {
        errno = ENOENT;
        return -1;
    }
    try {
        const std::string p(path);
        for (size_t i = 1; i <= p.size(); ++i) {
            if (i < p.size() && p[i] != '/') continue;
            if (p[i - 1] == '/') continue;
            if (mkdir(p.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return -1;
        }
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = EEXIST;
        return -1;
    }
    return 0;
}

}  // namespace

int SHCreateDirectoryExA(HWND, LPCSTR pszPath, const SECURITY_ATTRIBUTES*) { return makeDirectories(pszPath); }

int SHCreateDirectoryA(HWND, LPCSTR pszPath) { return makeDirectories(pszPath); }

// A wide path that fails to convert leaves outp NULL, which makeDirectories turns into -1.
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa) {
    toMultiByte path(pszPath, nullptr);
    return SHCreateDirectoryExA(hwnd, path.outp, psa);
}

int SHCreateDirectoryW(HWND hwnd, LPCWSTR pszPath) {
    toMultiByte path(pszPath, nullptr);
    return SHCreateDirectoryA(hwnd, path.outp);
}

BOOL CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES) { return TRUE; }

BOOL CreateDirectoryW(LPCWSTR, LPSECURITY_ATTRIBUTES) { return TRUE; }

// rmdir removes only an empty directory; on failure errno holds the reason.
BOOL RemoveDirectoryA(LPCSTR lpPathName) { return lpPathName && rmdir(lpPathName) == 0 ? TRUE : FALSE; }

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    toMultiByte path(lpPathName, nullptr);
    return RemoveDirectoryA(path.outp);
}

DWORD GetTempPathA(DWORD, LPSTR) { return 0; }

DWORD GetTempPathW(DWORD, LPWSTR) { return 0; }

UINT GetTempFileNameA(LPCSTR, LPCSTR, UINT, LPSTR) { return 0; }

UINT GetTempFileNameW(LPCWSTR, LPCWSTR, UINT, LPWSTR) { return 0; }
