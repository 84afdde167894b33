// _swprintf and the unsized print stubs. _swprintf takes no buffer size: it
// writes the complete formatted text (narrow %s, wide %ls, 64-bit and floating
// values each read with their own type) and returns 0 whatever happened.
#include "EnvironmentLocale.h"
#include "VekHeap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <wchar.h>

namespace {

struct FreeDeleter {
    void operator()(wchar_t* p) const { std::free(p); }
};

}  // namespace

int _swprintf(wchar_t* wcs, const wchar_t* lpszFormat, ...) {
    if (!wcs || !lpszFormat) return 0;
    wchar_t* raw = nullptr;
    size_t length = 0;
    int written = -1;
    {
        FILE* stream = open_wmemstream(&raw, &length);
        if (!stream) {
            *wcs = L'\0';
            return 0;
        }
        // Narrow %s arguments are read in the environment's encoding.
        vek::EnvironmentLocaleScope scope;
        va_list args;
        va_start(args, lpszFormat);
        written = std::vfwprintf(stream, lpszFormat, args);
        va_end(args);
        std::fclose(stream);
    }
    std::unique_ptr<wchar_t, FreeDeleter> text(raw);
    if (written < 0 || !text) {
        *wcs = L'\0';
        return 0;
    }
    std::memcpy(wcs, text.get(), (length + 1) * sizeof(wchar_t));
    return 0;
}

int _vsnprintf_s(char*, size_t, size_t, const char*, va_list) { return 0; }
int _vsnwprintf_s(wchar_t*, size_t, size_t, const wchar_t*, va_list) { return 0; }
int _vscprintf(const char*, va_list) { return 0; }
int _vscwprintf(const wchar_t*, va_list) { return 0; }
