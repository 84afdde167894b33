// Text between the toolkit's callers (narrow, in the process locale's encoding) and
// its inside (wide CString), through CPublicFun. A NULL input gives the empty string.
#pragma once

#include "VEKCstring.h"
#include "VEKType.h"

namespace LocaleText {

CString ToWide(LPCSTR lpszText);
CStringA ToNarrow(LPCTSTR lpszText);

// False for a non-empty text the locale cannot convert: ToWide would make it empty,
// which for a PIN means "ask the user".
bool IsConvertible(LPCSTR lpszText);

}  // namespace LocaleText
