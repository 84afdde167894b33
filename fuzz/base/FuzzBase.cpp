// The first byte picks the target: base64 decoding of arbitrary wide text (with a
// decode/encode/decode round trip), encoding with arbitrary flags and line widths,
// or a packet reader driven by the remaining bytes.
#include "ParsePacket.h"
#include "base64.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a wide string from the input, either as 4-byte units or as single bytes, and checks that
// decoding it gives null only for empty text, at most 3 bytes for every 4 characters, and bytes
// that survive a fresh encode and decode unchanged.
void fuzzDecode(const uint8_t* data, size_t size, bool wideUnits) {
    std::wstring text;
    if (wideUnits) {
        // Each unit is masked to 31 bits, so the wide character is never negative; a zero unit
        // ends the text because Decode sees it only through c_str().
        for (size_t i = 0; i + 4 <= size; i += 4) {
            uint32_t unit;
            std::memcpy(&unit, data + i, 4);
            unit &= 0x7FFFFFFF;
            if (unit == 0) break;
            text.push_back(static_cast<wchar_t>(unit));
        }
    } else {
        // Each byte is zero-extended to one wide character, and the first zero byte ends the text.
        for (size_t i = 0; i < size && data[i]; ++i) text.push_back(static_cast<wchar_t>(data[i]));
    }
    CBase64 b64;
    DWORD n = 0;
    const unsigned char* bytes = b64.Decode(text.c_str(), &n);
    if (text.empty() != (bytes == nullptr)) std::abort();
    if (!bytes || n == 0) return;
    // Every 4 alphabet characters give at most 3 bytes, so, for example, 8 characters of text
    // allow at most 6 decoded bytes.
    if (n > text.size() * 3 / 4) std::abort();
    const std::vector<unsigned char> first(bytes, bytes + n);
    CBase64 again;
    // Flags 0 and width 64 give padded text with no line breaks, which Decode must read back to
    // exactly the first bytes.
    const TCHAR* encoded = again.Encode(first.data(), n, 0, 64);
    DWORD m = 0;
    const unsigned char* second = again.Decode(encoded, &m);
    if (m != n || std::memcmp(second, first.data(), n) != 0) std::abort();
}

void fuzzEncode(const uint8_t* data, size_t size) {
    if (size < 2) return;
    // Only the two low flag bits are fuzzed; the tests show bit 0 drops padding and bit 1 adds
    // CRLF line breaks.
    const DWORD flags = data[0] & 3;
    const DWORD width = data[1];
    CBase64 b64;
    const TCHAR* text = b64.Encode(data + 2, size - 2, flags, width);
    // Encode may return null only for empty input.
    if (size > 2 && !text) std::abort();
    // The round trip is required only for widths divisible by 4 and with padding kept; other
    // layouts are only checked for not crashing.
    if (text && (width % 4 == 0) && !(flags & 1)) {
        DWORD n = 0;
        const unsigned char* back = b64.Decode(text, &n);
        if (n != size - 2 || std::memcmp(back, data + 2, n) != 0) std::abort();
    }
}

void fuzzPacket(const uint8_t* data, size_t size) {
    if (size < 1) return;
    // Here split falls in [0, size]. For example, size 10 and data[0] = 4 give split 4, so the
    // message keeps 9 - 4 = 5 bytes.
    const size_t split = data[0] % (size + 1);
    CSmartBuffer message;
    message.SetBuffer(data + 1, size - 1 - (split < size - 1 ? split : 0));
    CCommUnPacket reader(message);
    // The operation bytes start at the same place as the message, and all size - 1 of them are
    // run, so later reads can go past the message's end.
    const uint8_t* ops = data + 1;
    for (size_t i = 0; i < size - 1; ++i) {
        DWORD d = 0;
        ULONGLONG u = 0;
        BOOL b = 0;
        uint8_t scratch[300];
        switch (ops[i] % 4) {
            case 0:
                reader.ReadDWORD(d);
                break;
            case 1:
                reader.ReadULONGLONG(u);
                break;
            case 2:
                reader.ReadBOOL(b);
                break;
            default: {
                // Only op bytes 252 to 255 (those with >> 2 equal to 63) ask for a near-maximal
                // length, ~0 minus the byte; op bytes 3 to 251 ask for their own value, which fits
                // in the 300-byte scratch buffer.
                const DWORD want = ops[i] >> 2 == 63 ? ~0UL - ops[i] : ops[i];
                const DWORD got = reader.ReadBuffer(scratch, want);
                // A read must return the requested count or the 0xFFFFFFFF value; any other count
                // aborts.
                if (got != want && got != 0xFFFFFFFFu) std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The selector byte is taken modulo 4, so 0x05 picks case 1, wide decoding, and the remaining
    // bytes go to the chosen target.
    switch (data[0] % 4) {
        case 0:
            fuzzDecode(data + 1, size - 1, false);
            break;
        case 1:
            fuzzDecode(data + 1, size - 1, true);
            break;
        case 2:
            fuzzEncode(data + 1, size - 1);
            break;
        default:
            fuzzPacket(data + 1, size - 1);
    }
    return 0;
}
