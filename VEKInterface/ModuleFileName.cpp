// The running program's path, from the kernel's link to the executable.
#include "VEKInterface.h"

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <string>

// The link text is read into at most nSize - 1 bytes, leaving room for the terminator that
// readlink does not write; a longer path comes back cut to that length, and the count excludes the
// terminator.
DWORD GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) return 0;
    lpFilename[0] = '\0';
    if (nSize == 1) return 0;
    const ssize_t n = readlink("/proc/self/exe", lpFilename, nSize - 1);
    if (n < 0) return 0;
    lpFilename[n] = '\0';
    return static_cast<DWORD>(n);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) return 0;
    lpFilename[0] = L'\0';
    try {
        char narrow[PATH_MAX + 1];
        if (GetModuleFileNameA(hModule, narrow, sizeof narrow) == 0) return 0;
        // Two passes: the first, with no buffer, sizes the conversion; the second writes it, and
        // any disagreement between the two returns 0.
        const int needed = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
        if (needed <= 0) return 0;
        std::wstring wide(static_cast<size_t>(needed) + 1, L'\0');
        if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, &wide[0], needed + 1) != needed) return 0;
        const size_t count = std::min<size_t>(static_cast<size_t>(needed), nSize - 1);
        wide.copy(lpFilename, count);
        lpFilename[count] = L'\0';
        return count;
    } catch (...) {
        return 0;
    }
}
