// The size-query/fetch copies by which the toolkit hands text to its callers.
// The caller's buffer and length belong to the caller; nothing is kept.
#pragma once

#include "VEKCstring.h"
#include "VEKType.h"

// Codes of the copies: 0 copied (or size stored for a NULL buffer), else the
// buffer-too-small code of the copy kind.
namespace ResultCopy {

// Copies the bytes without a terminator and stores the length; a buffer of at
// most the text's length gets 4 and the needed size.
ULONG Plain(const char* text, int length, char* pResult, int* pResultLen);

// As Plain, but writes a terminator and stores the length with it.
ULONG Terminated(const char* text, int length, char* pResult, int* pResultLen);

// Zeroes the caller's whole buffer and copies the bytes, leaving the caller's
// length as it was; too small gives 0xE0000004 and the needed size.
ULONG ZeroFilled(const char* text, int length, char* pResult, int* pResultLen);

// A result slot by the plain copy, in narrow text: a NULL length pointer gives
// 11, an empty slot `emptyCode`.
ULONG Slot(const CString& slot, ULONG emptyCode, char* pResult, int* pResultLen);

}  // namespace ResultCopy
