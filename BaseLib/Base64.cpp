// Base64 over wide text: table-driven, three bytes to four characters per step.
#include "base64.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>

// Sixty-four characters plus the terminator; encodeGroup indexes it with six-bit values 0 to 63.
const char CBase64::s_chBase64EncodingTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Has bit 7 set, which no value 0 to 63 has, so decodeCleanRun can reject a whole group with one
// mask test.
constexpr unsigned char kInvalid = 0xFF;

// Every byte maps to kInvalid except the 64 alphabet characters, which map to their index; the
// literal must match s_chBase64EncodingTable.
struct DecodeTable {
    unsigned char value[256];
    constexpr DecodeTable() : value() {
        for (int i = 0; i < 256; ++i) value[i] = kInvalid;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(CBase64Alphabet(i))] = static_cast<unsigned char>(i);
    }
    static constexpr char CBase64Alphabet(int i) {
        return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i];
    }
};
constexpr DecodeTable kDecode;

// Code points from 256 up are invalid, not cut to a byte, so U+0141 is skipped rather than read as
// 'A'.
inline unsigned sextet(TCHAR c) {
    return static_cast<unsigned long>(c) < 256 ? kDecode.value[static_cast<unsigned long>(c)] : kInvalid;
}

inline TCHAR* encodeGroup(TCHAR* out, const unsigned char* in) {
    const char* table = CBase64::s_chBase64EncodingTable;
    // Three bytes make one 24-bit value cut into four sextets; "Man" is 0x4D616E, giving 19, 22,
    // 5, 46, that is "TWFu".
    const unsigned bits = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
    out[0] = static_cast<unsigned char>(table[bits >> 18]);
    out[1] = static_cast<unsigned char>(table[(bits >> 12) & 0x3F]);
    out[2] = static_cast<unsigned char>(table[(bits >> 6) & 0x3F]);
    out[3] = static_cast<unsigned char>(table[bits & 0x3F]);
    return out + 4;
}

// Writes the top `count` bytes of a 24-bit group.
inline unsigned char* putBytes(unsigned char* out, unsigned bits, int count) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(bits >> (16 - 8 * i));
    return out + count;
}

// Decodes groups of four alphabet characters in a row, stopping before anything else.
inline void decodeCleanRun(const TCHAR*& p, const TCHAR* end, unsigned char*& out) {
    while (end - p >= 4) {
        const unsigned long c0 = static_cast<unsigned long>(p[0]), c1 = static_cast<unsigned long>(p[1]),
                            c2 = static_cast<unsigned long>(p[2]), c3 = static_cast<unsigned long>(p[3]);
        if ((c0 | c1 | c2 | c3) > 0xFF) return;
        const unsigned a = kDecode.value[c0], b = kDecode.value[c1], c = kDecode.value[c2], d = kDecode.value[c3];
        if ((a | b | c | d) & 0x80) return;
        const unsigned bits = (a << 18) | (b << 12) | (c << 6) | d;
        out[0] = static_cast<unsigned char>(bits >> 16);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits);
        out += 3;
        p += 4;
    }
}

}  // namespace

CBase64::CBase64() = default;

CBase64::~CBase64() = default;

TCHAR* CBase64::Encode(const void* pBuffer, DWORD nBufferSize, DWORD dwFlags, DWORD dwLineLenFlags) {
    if (!pBuffer || nBufferSize == 0) return nullptr;
    // Far beyond any message; keeps the length arithmetic below from wrapping.
    if (nBufferSize > std::numeric_limits<DWORD>::max() / 8) return nullptr;
    const DWORD B = nBufferSize;
    const DWORD W = dwLineLenFlags;
    const bool pad = !(dwFlags & BASE64_FLAG_NOPAD);
    const bool crlf = (dwFlags & BASE64_FLAG_CRLF) != 0;

    // Characters for whole three-byte groups only; leftover bytes come after the lines. For B =
    // 10: L = 12, rest = 1.
    const DWORD L = 4 * (B / 3);
    // With W = 8, L = 12: one full line of two groups, then one last group; W = 0 puts every group
    // in the last run.
    const DWORD fullLines = W ? L / W : 0;
    const DWORD groupsPerLine = W / 4;
    const DWORD lastGroups = W ? (L % W) / 4 : L / 4;
    // Room for every group, the tail and a line end after each line.
    const DWORD capacity = L + 4 + (crlf ? 2 * (fullLines + 1) : 0);

    // Cleared behind the text at the end, rather than all of it up front.
    m_apEncoded.reset(new TCHAR[capacity + 1]);
    TCHAR* const start = m_apEncoded.get();
    TCHAR* out = start;
    const unsigned char* in = static_cast<const unsigned char*>(pBuffer);

    auto endLine = [&] {
        if (crlf) {
            *out++ = 13;
            *out++ = 10;
        }
    };
    for (DWORD line = 0; line < fullLines; ++line) {
        for (DWORD g = 0; g < groupsPerLine; ++g, in += 3) out = encodeGroup(out, in);
        endLine();
    }
    for (DWORD g = 0; g < lastGroups; ++g, in += 3) out = encodeGroup(out, in);
    endLine();
    // The line end written after the last groups is always taken back, which, when no last group
    // exists, removes the one after the final full line instead.
    if (crlf && out - start >= 2) out -= 2;

    const DWORD rest = B % 3;
    if (rest) {
        // Missing bytes are zero; rest + 1 characters are kept (one byte gives two, two give
        // three), then "=" pads to four.
        const unsigned char tail[3] = {in[0], rest > 1 ? in[1] : static_cast<unsigned char>(0), 0};
        TCHAR group[4];
        encodeGroup(group, tail);
        for (DWORD i = 0; i <= rest; ++i) *out++ = group[i];
        if (pad)
            for (DWORD i = rest; i < 3; ++i) *out++ = L'=';
    }
    // Zeroes from the text's end to the last slot, terminating the text whatever its length.
    std::fill(out, start + capacity + 1, TCHAR(0));
    const size_t written = static_cast<size_t>(out - start);
    if (written > 3 && out[-2] == 13 && out[-1] == 10) {
        out[-2] = 0;
        out[-1] = 0;
    }
    return start;
}

unsigned char* CBase64::Decode(const TCHAR* lpszSource, DWORD* pnResultLen) {
    if (!lpszSource || !pnResultLen || *lpszSource == 0) return nullptr;
    const size_t n = std::wcslen(lpszSource);
    // Four characters give at most three bytes, so n bytes hold the result with at least one zero
    // byte after it.
    m_apDecoded.reset(new unsigned char[n]);
    unsigned char* out = m_apDecoded.get();
    const TCHAR* p = lpszSource;
    const TCHAR* const end = lpszSource + n;

    decodeCleanRun(p, end, out);
    // Steps of up to four alphabet characters; everything else is skipped.
    while (p < end) {
        unsigned bits = 0;
        int count = 0;
        while (count < 4 && p < end) {
            const unsigned v = sextet(*p++);
            if (v == kInvalid) continue;
            bits = (bits << 6) | v;
            ++count;
        }
        // Sextets are shifted up as if four were read, and count * 6 / 8 whole bytes kept: 4 gives
        // 3, 3 gives 2, 2 gives 1, 1 gives 0.
        out = putBytes(out, bits << (6 * (4 - count)), count * 6 / 8);
        // A group of fewer than four means the text has run out, so only a full group can lead
        // back to the fast path.
        if (count == 4) decodeCleanRun(p, end, out);
    }
    // The bytes behind the result stay zero, so the result is always terminated.
    std::fill(out, m_apDecoded.get() + n, static_cast<unsigned char>(0));
    *pnResultLen = static_cast<DWORD>(out - m_apDecoded.get());
    return m_apDecoded.get();
}
