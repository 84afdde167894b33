// The ways a text result reaches the caller's buffer. A NULL buffer is a size query
// (the text's length plus one is stored); the caller's length pointer must not be NULL.
// A fetch needs a buffer of N > L bytes for an L-byte text.
#pragma once

#include "VEKCstring.h"
#include "VEKType.h"

#include <functional>
#include <string>

namespace vektk {

enum class CopyKind {
    Plain,       // the bytes, no terminator; stores L; too small: XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH
    Terminated,  // the bytes and a terminator; stores L + 1; too small: XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH
    ZeroFilled,  // all N bytes zeroed, then the bytes; N stays; too small: kBufferTooSmall
};

// 0, or the kind's code for a buffer that is too small (the needed size is stored).
ULONG CopyResult(CopyKind kind, const std::string& text, char* pResult, int* pResultLen);

// emptyCode of a getter whose empty text is a result like any other.
constexpr ULONG kEmptyTextAllowed = 0;

// A getter's wide text handed out: a NULL pResultLen fails with
// XQSA_ERROR_INVALID_PARAMETER before `produce` runs; produce(text) returns 0 with the
// text, or the code that fails the getter; the text turns narrow (process locale), an
// empty narrow text fails with emptyCode, and CopyResult copies it by `kind`.
ULONG HandOutText(CopyKind kind, ULONG emptyCode, char* pResult, int* pResultLen,
                  const std::function<ULONG(CString& text)>& produce);

}  // namespace vektk
