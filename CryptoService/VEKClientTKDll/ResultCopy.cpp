/*
 * Hands a getter's text to a caller's buffer. HandOutText gets the wide text from a callback,
 * narrows it and may reject an empty result. CopyResult then checks the buffer size and writes the
 * bytes according to the copy kind.
 */
#include "ResultCopy.h"

#include "LocaleText.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <climits>
#include <cstring>

namespace vektk {

ULONG CopyResult(CopyKind kind, const std::string& text, char* pResult, int* pResultLen) {
    const size_t length = text.size();
    // The needed size is the length plus one, capped at INT_MAX. For example, "abc" needs 4.
    const int needed = length >= static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length) + 1;
    const int n = *pResultLen;
    // The buffer must be strictly longer than the text, even for Plain, which writes no
    // terminator. A 3-byte text with n = 3 stores 4 and fails.
    if (!pResult || n <= 0 || length >= static_cast<size_t>(n)) {
        *pResultLen = needed;
        // A NULL buffer is a size query: it succeeds with the needed size stored.
        if (!pResult) return 0;
        return kind == CopyKind::ZeroFilled ? VekError::kBufferTooSmall
                                            : static_cast<ULONG>(XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH);
    }
    switch (kind) {
        case CopyKind::Plain:
            std::memcpy(pResult, text.data(), length);
            *pResultLen = static_cast<int>(length);
            break;
        case CopyKind::Terminated:
            std::memcpy(pResult, text.data(), length);
            pResult[length] = '\0';
            *pResultLen = needed;
            break;
        case CopyKind::ZeroFilled:
            // The whole buffer is zeroed first, so any bytes after the text read as terminators.
            // *pResultLen keeps n.
            std::memset(pResult, 0, static_cast<size_t>(n));
            std::memcpy(pResult, text.data(), length);
            break;
    }
    return 0;
}

ULONG HandOutText(CopyKind kind, ULONG emptyCode, char* pResult, int* pResultLen,
                  const std::function<ULONG(CString& text)>& produce) {
    if (!pResultLen) return XQSA_ERROR_INVALID_PARAMETER;
    CString text;
    const ULONG code = produce(text);
    if (code != 0) return code;
    const CStringA narrow = LocaleText::ToNarrow(text);
    // The check is made on the narrowed text, so a wide text that narrows to nothing also counts
    // as empty.
    if (narrow.IsEmpty() && emptyCode != kEmptyTextAllowed) return emptyCode;
    return CopyResult(kind, std::string(narrow.GetString(), static_cast<size_t>(narrow.GetLength())), pResult,
                      pResultLen);
}

}  // namespace vektk
