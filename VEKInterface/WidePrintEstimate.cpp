// Walks the format once, reading every argument a conversion takes so that the
// text arguments after it are found; a narrow text counts its bytes, never fewer
// than the wide characters it becomes.
#include "WidePrintEstimate.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace vek {

namespace {

// The decimal number at `p`, moving past it; 0 when there is none.
size_t readNumber(const wchar_t*& p) {
    size_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = std::min<size_t>(value * 10 + static_cast<size_t>(*p - L'0'), 1u << 30);
    return value;
}

// Length modifiers reduced to what decides which type va_arg must read for the conversion that
// follows.
enum class Size { None, Char, Short, Long, LongLong, LongDouble, Pointer };

// Moves `p` past one modifier and leaves it unchanged when there is none; "I64" is tried first
// because it is three characters long.
Size readSize(const wchar_t*& p) {
    if (std::wcsncmp(p, L"I64", 3) == 0) {
        p += 3;
        return Size::LongLong;
    }
    switch (*p) {
        case L'h':
            ++p;
            if (*p == L'h') {
                ++p;
                return Size::Char;
            }
            return Size::Short;
        case L'l':
            ++p;
            if (*p == L'l') {
                ++p;
                return Size::LongLong;
            }
            return Size::Long;
        case L'q':
            ++p;
            return Size::LongLong;
        case L'L':
            ++p;
            return Size::LongDouble;
        case L'j':
        case L'z':
        // These three are read as long long below, like l and ll.
        case L't':
            ++p;
            return Size::Pointer;
        default:
            return Size::None;
    }
}

size_t textLength(const void* text, bool wide) {
    // A null text counts 6; an empty one counts 1 (see the max below).
    if (!text) return 6;  // "(null)"
    const size_t length =
        wide ? std::wcslen(static_cast<const wchar_t*>(text)) : std::strlen(static_cast<const char*>(text));
    return std::max<size_t>(length, 1);
}

// The larger of the item and the width, cut to the precision when there is one.
size_t fitted(size_t item, size_t width, bool hasPrecision, size_t precision) {
    // For example, item 5, width 10 and precision 3 give min(10, 3) = 3; without a precision the
    // result is 10.
    const size_t length = std::max(item, width);
    return hasPrecision ? std::min(length, precision) : length;
}

}  // namespace

// Outside conversions each character counts 1, and "%%" also counts 1.
size_t widePrintEstimate(const wchar_t* format, va_list args) {
    size_t total = 0;
    for (const wchar_t* p = format; *p;) {
        if (*p != L'%') {
            ++total;
            ++p;
            continue;
        }
        ++p;
        if (*p == L'%') {
            ++total;
            ++p;
            continue;
        }
        size_t width = 0;
        // Flags may repeat in any order; the loop stops at the first character that is not a flag.
        for (;; ++p) {
            if (*p == L'#') {
                total += 2;
            } else if (*p != L'-' && *p != L'+' && *p != L'0' && *p != L' ' && *p != L'\'') {
                break;
            }
        }
        if (*p == L'*') {
            // A '*' width is an int argument read before the value itself, so it must be taken
            // here to keep later arguments in step.
            const int value = va_arg(args, int);
            // A negative width counts by its size: -8 gives 8.
            width = value < 0 ? 0u - static_cast<size_t>(value) : static_cast<size_t>(value);
            ++p;
        } else {
            width = readNumber(p);
        }
        bool hasPrecision = false;
        size_t precision = 0;
        if (*p == L'.') {
            ++p;
            hasPrecision = true;
            if (*p == L'*') {
                const int value = va_arg(args, int);
                hasPrecision = value >= 0;  // a negative precision is taken as none
                precision = hasPrecision ? static_cast<size_t>(value) : 0;
                ++p;
            } else {
                precision = readNumber(p);
            }
        }
        const Size size = readSize(p);
        const wchar_t type = *p;
        // A format that ends inside a conversion stops here without reading that conversion's
        // value.
        if (!type) break;
        ++p;
        switch (type) {
            case L'c':
            case L'C':
                // The character arrives promoted to int, whatever its modifier.
                va_arg(args, int);
                total += fitted(2, width, hasPrecision, precision);
                break;
            case L's':
            case L'S': {
                // Plain %s is narrow text, as the C library reads it; %S and %ls wide.
                const bool wide = size == Size::Long || (type == L'S' && size != Size::Short && size != Size::Char);
                // A narrow text counts its bytes, which is never fewer than the wide characters it
                // turns into.
                total += fitted(textLength(va_arg(args, const void*), wide), width, hasPrecision, precision);
                break;
            }
            case L'd':
            case L'i':
            case L'u':
            case L'x':
            case L'X':
            case L'o':
            case L'p':
                // %p and the l, ll, q, I64, j, z and t forms take a long long; no modifier, h and
                // hh take an int.
                if (type == L'p' || size == Size::Long || size == Size::LongLong || size == Size::Pointer) {
                    va_arg(args, long long);
                } else {
                    va_arg(args, int);
                }
                // For example, %10.5d counts 32 and %40d counts 40.
                total += std::max<size_t>(width + precision, 32);
                break;
            case L'n':
                // %n prints nothing, but its pointer must still be read so the arguments after it
                // line up.
                va_arg(args, void*);
                break;
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                // Floating values are read only to move past them; they add nothing to the total.
                if (size == Size::LongDouble) {
                    va_arg(args, long double);
                } else {
                    va_arg(args, double);
                }
                break;
            default:
                // An unknown conversion reads no argument and adds nothing.
                break;
        }
    }
    return total;
}

}  // namespace vek
