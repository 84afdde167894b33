/*
 * Turns the caller's signing text into bytes, either decoded from base64 or taken as the narrowed
 * text, and converts bytes to and from base64 using CBase64.
 */
#include "SigningInput.h"

#include "LocaleText.h"
#include "VekErrorCodes.h"
#include "base64.h"

namespace SigningInput {

ULONG Read(bool bHasBinding, const CString& orgData, BOOL bBase64, ByteVector& data) {
    if (!bHasBinding || orgData.IsEmpty()) return VekError::kInvalidHandle;
    if (bBase64) {
        data = FromBase64(orgData);
    } else {
        const CStringA narrow = LocaleText::ToNarrow(orgData);
        const BYTE* bytes = reinterpret_cast<const BYTE*>(narrow.GetString());
        data.assign(bytes, bytes + narrow.GetLength());
    }
    // Input that decodes or narrows to no bytes is rejected with kInvalidParameter.
    return data.empty() ? VekError::kInvalidParameter : 0;
}

CString ToBase64(const BYTE* pData, size_t size) {
    CBase64 encoder;
    const TCHAR* text = encoder.Encode(pData, static_cast<DWORD>(size), 0, 64);
    return text ? CString(text) : CString();
}

ByteVector FromBase64(const CString& text) {
    CBase64 decoder;
    DWORD size = 0;
    const unsigned char* bytes = decoder.Decode(text, &size);
    // The decoder's bytes are copied out before the decoder goes out of scope. A decoding failure
    // gives an empty vector.
    return bytes ? ByteVector(bytes, bytes + size) : ByteVector();
}

}  // namespace SigningInput
