// Questions about paths answered by the file system (symbolic links followed).
#include "VEKInterface.h"

#include <sys/stat.h>

BOOL PathFileExistsA(LPCSTR pszPath) {
    struct stat st;
    // stat follows links, so a dangling link gives FALSE; only directories and regular files
    // count, so devices, sockets and pipes give FALSE too.
    return pszPath && stat(pszPath, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) ? TRUE : FALSE;
}

BOOL PathFileExistsW(LPCWSTR pszPath) {
    toMultiByte path(pszPath, nullptr);
    return PathFileExistsA(path.outp);
}

BOOL PathIsDirectoryA(LPCSTR pszPath) {
    struct stat st;
    // A link to a directory counts as a directory.
    return pszPath && stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}

BOOL PathIsDirectoryW(LPCWSTR pszPath) {
    toMultiByte path(pszPath, nullptr);
    return PathIsDirectoryA(path.outp);
}
