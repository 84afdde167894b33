// The bytes a signing operation hands the provider, read from the caller's text,
// and base64 in both directions. Results are owned copies, so two of them never
// share a decoder's buffer.
#pragma once

#include "VEKCstring.h"
#include "VEKType.h"

#include <vector>

typedef std::vector<BYTE> ByteVector;

namespace SigningInput {

// Base64 input: the decoded bytes (characters outside the alphabet skipped);
// text input: all bytes of the text in the process locale's encoding.
// 0, kInvalidHandle (no binding or empty text) or kInvalidParameter (no bytes).
ULONG Read(bool bHasBinding, const CString& orgData, BOOL bBase64, ByteVector& data);

// Standard padded base64 without line breaks.
CString ToBase64(const BYTE* pData, size_t size);
ByteVector FromBase64(const CString& text);

}  // namespace SigningInput
