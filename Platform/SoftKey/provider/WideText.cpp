/*
 * Forwards wide-text conversion to the POSIX kit's UTF-8 helpers.
 */
#include "WideText.h"

#include "PosixKit/Utf8.h"

#include <strings.h>

namespace softkey {

std::wstring fromUtf8(const std::string& text) { return PosixKit::WidenUtf8(text); }

std::string toUtf8(const wchar_t* text) { return PosixKit::NarrowUtf8(text); }

bool equalsNoCase(const std::string& a, const std::string& b) {
    // Unequal lengths fail at once; strcasecmp then folds only ASCII case.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace softkey
