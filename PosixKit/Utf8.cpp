/*
 * Converts between UTF-8 and wide text one character at a time. Each public conversion runs two
 * passes over the same decoder or encoder: a length pass (WideLength, NarrowLength) sizes the
 * result once, then a write pass fills exactly that many characters. Both passes must therefore
 * step through the input identically. IsUtf8 runs the decoder with its well-formedness flag and
 * stops at the first fault.
 */
#include "PosixKit/Utf8.h"

namespace PosixKit {
namespace {

const wchar_t kReplacement = L'\xFFFD';

// The character starting at text[i]; moves i past it. `wellFormed`, when given, is
// cleared for bytes that are not UTF-8 and for overlong forms and surrogates, which
// the decoding itself lets through.
wchar_t DecodeOne(std::string_view text, size_t& i, bool* wellFormed = nullptr) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // Number of continuation bytes, taken from the lead byte: 0xE2 >> 4 is 0xE, giving 2. A stray
    // continuation byte (0x80–0xBF) or a lead of 0xF8 or above gives -1.
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    unsigned long code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    // Every continuation byte must lie inside the text, so a sequence cut off at the end is
    // replaced rather than read past the end.
    bool valid = extra >= 0 && i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        code = (code << 6) | (next & 0x3F);
    }
    if (!valid || code > 0x10FFFF) {
        if (wellFormed) *wellFormed = false;
        // Only the lead byte is consumed on failure, so the bytes after it are decoded afresh as
        // new characters.
        ++i;
        return kReplacement;
    }
    static const unsigned long kShortest[] = {0, 0x80, 0x800, 0x10000};
    // The character is still returned, but the flag is cleared. For example, C0 80 decodes to 0,
    // which is below kShortest[1] = 0x80, so it is overlong.
    if (wellFormed && (code < kShortest[extra] || (code >= 0xD800 && code <= 0xDFFF))) *wellFormed = false;
    i += static_cast<size_t>(extra) + 1;
    return static_cast<wchar_t>(code);
}

size_t WideLength(std::string_view text) {
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++length) DecodeOne(text, i);
    return length;
}

void PutWide(std::string_view text, wchar_t* out) {
    for (size_t i = 0; i < text.size();) *out++ = DecodeOne(text, i);
}

// Bytes of `c` in UTF-8, written to `out` unless it is NULL.
size_t EncodeOne(wchar_t c, char* out) {
    unsigned long code = static_cast<unsigned long>(c);
    if (code > 0x10FFFF) code = static_cast<unsigned long>(kReplacement);
    const size_t size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (out) {
        static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        // Fills the continuation bytes from the end, 6 bits each. For U+20AC: out[2] = 0xAC,
        // out[1] = 0x82, and 2 is left for out[0] = 0xE0 | 2 = 0xE2.
        for (size_t k = size - 1; k > 0; --k, code >>= 6) out[k] = static_cast<char>(0x80 | (code & 0x3F));
        out[0] = static_cast<char>(size == 1 ? code : kLead[size] | code);
    }
    return size;
}

size_t NarrowLength(const wchar_t* text) {
    size_t length = 0;
    // A NULL text measures 0, so it converts to an empty result.
    for (; text && *text; ++text) length += EncodeOne(*text, nullptr);
    return length;
}

void PutNarrow(const wchar_t* text, char* out) {
    for (; text && *text; ++text) out += EncodeOne(*text, out);
}

}  // namespace

bool IsUtf8(std::string_view text) {
    bool wellFormed = true;
    for (size_t i = 0; i < text.size() && wellFormed;) DecodeOne(text, i, &wellFormed);
    return wellFormed;
}

std::string NarrowUtf8(const wchar_t* text) {
    // The buffer is sized first; PutNarrow then writes exactly that many bytes in place.
    std::string out(NarrowLength(text), '\0');
    PutNarrow(text, &out[0]);
    return out;
}

std::wstring WidenUtf8(std::string_view text) {
    std::wstring out(WideLength(text), L'\0');
    PutWide(text, &out[0]);
    return out;
}

Secret NarrowUtf8Secret(const wchar_t* text) {
    // Encodes straight into the secret's own storage, so no plain copy of the text exists.
    Secret out = Secret::OfLength(NarrowLength(text));
    PutNarrow(text, out.Data());
    return out;
}

WideSecret WidenUtf8Secret(std::string_view text) {
    WideSecret out = WideSecret::OfLength(WideLength(text));
    PutWide(text, out.Data());
    return out;
}

}  // namespace PosixKit
