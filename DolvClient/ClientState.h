// The library's process-wide state: the toolkit handle, the last error and the attribute
// buffer, all zero at load. Unguarded: the library serves one calling thread at a time.
#pragma once

#include "VEKType.h"

#include <cstddef>

// The attribute value GetAttribute hands out, and room for its terminator.
constexpr size_t kAttributeValueLimit = 8192;

extern HANDLE ghVekObject;
extern unsigned long giLastError;
extern char gTempBuf[kAttributeValueLimit + 1];

// The last error becomes the handle's code, sign-extended from the toolkit's int (so
// the toolkit's -1 reads as all ones).
void StoreToolkitError();
// The last error becomes one of the library's own codes, as it is (zero-extended).
void StoreOwnError(ULONG code);
