/*
 * Converts text between narrow and wide CStrings through CPublicFun's UTF-8 helpers, and checks
 * whether a narrow text converts under the ANSI code page.
 */
#include "LocaleText.h"

#include "PublicFun.h"
#include "VekConvert.h"

namespace LocaleText {

CString ToWide(LPCSTR lpszText) {
    CString wide;
    CPublicFun::UTF8ToUnicode(lpszText, wide);
    return wide;
}

CStringA ToNarrow(LPCTSTR lpszText) {
    CStringA narrow;
    CPublicFun::UnicodeToUTF8(lpszText, narrow);
    return narrow;
}

bool IsConvertible(LPCSTR lpszText) {
    // Only asks for the needed length. A result of zero means the bytes do not convert; NULL and
    // empty texts pass.
    return !lpszText || !*lpszText || MultiByteToWideChar(CP_ACP, 0, lpszText, -1, nullptr, 0) > 0;
}

}  // namespace LocaleText
