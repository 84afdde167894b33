// Surrogate arithmetic between UTF-16 code units and UTF-32 code points.
#include "Utf16Text.h"

namespace {

constexpr uint32_t kHighFirst = 0xD800;
constexpr uint32_t kLowFirst = 0xDC00;
constexpr uint32_t kLowLast = 0xDFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kReplacement = 0xFFFD;

// High surrogates are 0xD800 to 0xDBFF and low ones 0xDC00 to 0xDFFF.
bool IsHigh(uint32_t unit) { return unit >= kHighFirst && unit < kLowFirst; }
bool IsLow(uint32_t unit) { return unit >= kLowFirst && unit <= kLowLast; }

}  // namespace

bool Utf16ToWide(const uint16_t* units, size_t count, std::wstring& wide) {
    wide.clear();
    // Each code unit yields at most one character, so count is an upper bound and the loop never
    // reallocates.
    wide.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t unit = units[i];
        uint32_t codePoint = unit;
        if (IsHigh(unit) && i + 1 < count && IsLow(units[i + 1])) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i
            // consumes the low unit so it is not read again.
            codePoint = kFirstSupplementary + ((unit - kHighFirst) << 10) + (units[++i] - kLowFirst);
        } else if (unit == 0 || IsHigh(unit) || IsLow(unit)) {
            // Clearing before returning false means a failed conversion never leaves partial text
            // in the caller's string.
            wide.clear();
            return false;
        }
        wide.push_back(static_cast<wchar_t>(codePoint));
    }
    return true;
}

std::vector<uint16_t> WideToUtf16(const wchar_t* text, size_t length) {
    std::vector<uint16_t> units;
    units.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t codePoint = static_cast<uint32_t>(text[i]);
        // A negative wchar_t also lands here, because the unsigned cast makes it huge.
        if (codePoint > kLastCodePoint) codePoint = kReplacement;
        if (codePoint < kFirstSupplementary) {
            units.push_back(static_cast<uint16_t>(codePoint));
        } else {
            // For example, U+1F600 gives offset 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and
            // a low unit of 0xDC00 + 0x200 = 0xDE00.
            const uint32_t offset = codePoint - kFirstSupplementary;
            units.push_back(static_cast<uint16_t>(kHighFirst + (offset >> 10)));
            units.push_back(static_cast<uint16_t>(kLowFirst + (offset & 0x3FF)));
        }
    }
    return units;
}
