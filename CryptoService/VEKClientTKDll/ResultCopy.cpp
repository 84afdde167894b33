#include "ResultCopy.h"

#include "SigningInput.h"
#include "XQSA.h"

#include <string.h>

namespace ResultCopy {
namespace {

constexpr ULONG kBufferTooSmall = XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH;
constexpr ULONG kBufferTooSmallGeneral = 0xE0000004;

}  // namespace

ULONG Plain(const char* text, int length, char* pResult, int* pResultLen) {
    if (!pResult || length >= *pResultLen) {
        *pResultLen = length + 1;
        return pResult ? kBufferTooSmall : 0;
    }
    memcpy(pResult, text, static_cast<size_t>(length));
    *pResultLen = length;
    return 0;
}

ULONG Terminated(const char* text, int length, char* pResult, int* pResultLen) {
    if (!pResult || length >= *pResultLen) {
        *pResultLen = length + 1;
        return pResult ? kBufferTooSmall : 0;
    }
    memcpy(pResult, text, static_cast<size_t>(length));
    pResult[length] = '\0';
    *pResultLen = length + 1;
    return 0;
}

ULONG ZeroFilled(const char* text, int length, char* pResult, int* pResultLen) {
    if (!pResult || *pResultLen < length + 1) {
        *pResultLen = length + 1;
        return pResult ? kBufferTooSmallGeneral : 0;
    }
    memset(pResult, 0, static_cast<size_t>(*pResultLen));
    memcpy(pResult, text, static_cast<size_t>(length));
    return 0;
}

ULONG Slot(const CString& slot, ULONG emptyCode, char* pResult, int* pResultLen) {
    if (!pResultLen) return XQSA_ERROR_INVALID_PARAMETER;
    if (slot.IsEmpty()) return emptyCode;
    const CStringA narrow = SigningInput::Narrow(slot);
    return Plain(narrow, narrow.GetLength(), pResult, pResultLen);
}

}  // namespace ResultCopy
