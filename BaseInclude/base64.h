// Base64 (RFC 4648 alphabet): bytes to wide text and wide text to bytes. Each result
// belongs to the object and lives until the next call of the same kind or the object's end.
// One thread per object.
#pragma once

#include "VEKType.h"

#include <memory>

#define BASE64_FLAG_NOPAD 1
#define BASE64_FLAG_CRLF 2

class CBase64 {
public:
    CBase64();
    ~CBase64();
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;

    // Flag 1 omits the "=" padding; flag 2 puts CR LF between lines of dwLineLenFlags
    // characters (a multiple of 4). NULL for NULL data or size 0.
    TCHAR* Encode(const void* pBuffer, DWORD nBufferSize, DWORD dwFlags, DWORD dwLineLenFlags);
    // Skips every character outside the alphabet ("=", CR, LF, blanks included).
    // NULL (count untouched) for a NULL pointer or an empty text.
    unsigned char* Decode(const TCHAR* lpszSource, DWORD* pnResultLen);

    static const char s_chBase64EncodingTable[65];

private:
    std::unique_ptr<TCHAR[]> m_apEncoded;
    std::unique_ptr<unsigned char[]> m_apDecoded;
};
