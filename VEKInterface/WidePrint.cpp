// _swprintf and the unsized print stubs. _swprintf takes no buffer size: the
// caller's buffer holds the length estimate + 1 characters, so the text is cut
// there (to nothing, when it does not fit), and 0 is returned whatever happened.
#include "EnvironmentLocale.h"
#include "VekHeap.h"
#include "WidePrintEstimate.h"

#include <cstdarg>
#include <cwchar>

int _swprintf(wchar_t* wcs, const wchar_t* lpszFormat, ...) {
    if (!wcs || !lpszFormat) return 0;
    // Narrow %s arguments are read in the environment's encoding.
    vek::EnvironmentLocaleScope scope;
    va_list args, estimateArgs;
    va_start(args, lpszFormat);
    va_copy(estimateArgs, args);
    const size_t limit = vek::widePrintEstimate(lpszFormat, estimateArgs) + 1;
    va_end(estimateArgs);
    if (std::vswprintf(wcs, limit, lpszFormat, args) < 0) *wcs = L'\0';
    va_end(args);
    return 0;
}

int _vsnprintf_s(char*, size_t, size_t, const char*, va_list) { return 0; }
int _vsnwprintf_s(wchar_t*, size_t, size_t, const wchar_t*, va_list) { return 0; }
int _vscprintf(const char*, va_list) { return 0; }
int _vscwprintf(const wchar_t*, va_list) { return 0; }
