#include "LocaleText.h"

#include "PublicFun.h"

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

}  // namespace LocaleText
