// Dynamic libraries through the system loader (lazy binding).
#include "CBoundary.h"
#include "VekConvert.h"
#include "VekProcess.h"

#include <dlfcn.h>

#include <cstring>

namespace {
// Wide names whose narrow form reaches this length are refused.
constexpr size_t kNarrowNameLimit = 1024;
}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) return nullptr;
    // RTLD_LAZY defers resolving the library's function symbols until each is first called.
    return dlopen(lpLibFileName, RTLD_LAZY);
}

// The file handle and flags are ignored; the call is the plain narrow load.
HMODULE LoadLibraryExA(LPCSTR lpLibFileName, HANDLE, DWORD) { return LoadLibraryA(lpLibFileName); }

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) return nullptr;
    return vek::noThrow<HMODULE>(nullptr, [&]() -> HMODULE {
        LPSTR narrow = nullptr;
        toMultiByte converted(lpLibFileName, &narrow);
        // An unconverted name, or one whose narrow form is 1024 bytes or longer, loads nothing.
        if (!narrow || std::strlen(narrow) >= kNarrowNameLimit) return nullptr;
        return LoadLibraryA(narrow);
    });
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD) { return LoadLibraryW(lpLibFileName); }

BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) return FALSE;
    // The result of dlclose is not checked, so any non-null handle reports TRUE.
    dlclose(hLibModule);
    return TRUE;
}

void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!hModule || !lpProcName) return nullptr;
    // dlsym returns null for a name the library does not export.
    return dlsym(hModule, lpProcName);
}
