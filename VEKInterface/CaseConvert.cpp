// In-place case conversion in the environment's locale. The upper-case forms have
// always been no-ops returning NULL, and callers are written around that.
#include "EnvironmentLocale.h"
#include "VekHeap.h"

#include <cctype>
#include <cwctype>

char* strlwr(char* str) {
    if (!str) return nullptr;
    vek::EnvironmentLocaleScope scope;
    for (char* p = str; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return str;
}

wchar_t* wcslwr(wchar_t* str) {
    if (!str) return nullptr;
    vek::EnvironmentLocaleScope scope;
    for (wchar_t* p = str; *p; ++p) *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return str;
}

char* strupr(char*) { return nullptr; }

wchar_t* wcsupr(wchar_t*) { return nullptr; }
