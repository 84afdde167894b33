// The _itoa_s family: radix 8 and 16 print the value's bits unsigned, radix 2
// likewise, every other radix from 3 to 36 prints the signed decimal value.
// A text longer than the buffer is cut to fit and always terminated; 22 means
// a bad argument.
#include "VekHeap.h"

#include <cstdio>
#include <string>
#include <type_traits>

namespace {

// Returned for a null or empty buffer, a radix outside 2 to 36, or a failed allocation.
constexpr errno_t kBadArgument = 22;

template <typename Signed>
std::string formatValue(Signed value, int radix) {
    using Unsigned = std::make_unsigned_t<Signed>;
    // Going through the unsigned type of the same width keeps the value's own bit count: -1 as int
    // prints ffffffff in radix 16, while -1 as __int64 prints sixteen f's.
    const auto bits = static_cast<unsigned long long>(static_cast<Unsigned>(value));
    // 72 characters hold any 64-bit value: octal needs 22 digits and signed decimal at most 20
    // characters with its sign.
    char text[72];
    switch (radix) {
        case 8:
            std::snprintf(text, sizeof text, "%llo", bits);
            return text;
        case 16:
            std::snprintf(text, sizeof text, "%llx", bits);
            return text;
        case 2: {
            std::string digits;
            auto rest = bits;
            // The do-while makes zero still yield the digit 0; each step prepends the lowest bit,
            // so 6 gives 110.
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + (rest & 1)));
                rest >>= 1;
            } while (rest);
            return digits;
        }
        default:
            // Radix 3, 10 or 36 alike print base ten: -5 gives -5.
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
            return text;
    }
}

template <typename Signed, typename Char>
errno_t formatInto(Signed value, Char* dst, size_t size, int radix) {
    if (!dst || size == 0 || radix < 2 || radix > 36) return kBadArgument;
    try {
        const std::string text = formatValue(value, radix);
        // The text is cut to size - 1 characters: size 3 and text 255 store 25 and a terminator.
        const size_t n = text.size() < size ? text.size() : size - 1;
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<Char>(text[i]);
        dst[n] = Char(0);
        return 0;
    } catch (...) {
        return kBadArgument;
    }
}

}  // namespace

errno_t _itoa_s(int _Val, char* _DstBuf, size_t _SizeInWords, int _Radix) {
    return formatInto(_Val, _DstBuf, _SizeInWords, _Radix);
}

errno_t _i64toa_s(__int64 _Val, char* _DstBuf, size_t _SizeInWords, int _Radix) {
    return formatInto(_Val, _DstBuf, _SizeInWords, _Radix);
}

errno_t _itow_s(int _Val, wchar_t* _DstBuf, size_t _SizeInWords, int _Radix) {
    return formatInto(_Val, _DstBuf, _SizeInWords, _Radix);
}

errno_t _i64tow_s(__int64 _Val, wchar_t* _DstBuf, size_t _SizeInWords, int _Radix) {
    return formatInto(_Val, _DstBuf, _SizeInWords, _Radix);
}
