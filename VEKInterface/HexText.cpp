// Hexadecimal encoding (upper case, no terminator) and decoding of byte strings.
#include "VekHeap.h"

namespace {

const char s_chHexChars[] = "0123456789ABCDEF";

constexpr unsigned char kNotHex = 0xFF;

}  // namespace

int AtlHexEncodeGetRequiredLength(int nSrcLen) { return 2 * nSrcLen + 1; }

int AtlHexDecodeGetRequiredLength(int nSrcLen) { return nSrcLen / 2; }

char AtlGetHexValue(char ch) {
    if (ch >= '0' && ch <= '9') return static_cast<char>(ch - '0');
    if (ch >= 'A' && ch <= 'F') return static_cast<char>(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f') return static_cast<char>(ch - 'a' + 10);
    return static_cast<char>(kNotHex);
}

BOOL AtlHexEncode(const BYTE* pbSrcData, int nSrcLen, LPSTR szDest, int* pnDestLen) {
    // A negative length would otherwise pass the room check and report a negative size.
    if (!pbSrcData || !szDest || !pnDestLen || nSrcLen < 0) return FALSE;
    if (static_cast<long long>(*pnDestLen) < 2LL * nSrcLen + 1) return FALSE;
    for (int i = 0; i < nSrcLen; ++i) {
        szDest[2 * i] = s_chHexChars[pbSrcData[i] >> 4];
        szDest[2 * i + 1] = s_chHexChars[pbSrcData[i] & 0x0F];
    }
    *pnDestLen = 2 * nSrcLen;
    return TRUE;
}

BOOL AtlHexDecode(LPCSTR pSrcData, int nSrcLen, LPBYTE pbDest, int* pnDestLen) {
    if (!pSrcData || !pbDest || !pnDestLen || nSrcLen < 0 || nSrcLen % 2 != 0) return FALSE;
    if (*pnDestLen < nSrcLen / 2) return FALSE;
    for (int i = 0; i < nSrcLen / 2; ++i) {
        // Compared as unsigned char: the marker must read the same where char is unsigned.
        const auto high = static_cast<unsigned char>(AtlGetHexValue(pSrcData[2 * i]));
        const auto low = static_cast<unsigned char>(AtlGetHexValue(pSrcData[2 * i + 1]));
        if (high == kNotHex || low == kNotHex) return FALSE;
        pbDest[i] = static_cast<BYTE>(high * 16 + low);
    }
    *pnDestLen = nSrcLen / 2;
    return TRUE;
}
