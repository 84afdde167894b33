// CString::Format: a worst-case length estimate walked over the format, then the
// platform's wide formatter writes into a block of that size.
#include "PublicFun.h"
#include "StringBlock.h"
#include "VEKCstring.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Each flag lies above every character the switch tests, so or-ing one into the conversion letter
// gives a distinct case.
enum Modifier { kNone = 0, kNarrow = 0x10000, kWide = 0x20000, kInt64 = 0x40000 };

// wcstol returns long, which may exceed int, so huge widths saturate instead of wrapping.
int clampToInt(long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

BOOL CString::Format(LPCTSTR lpszFormat, ...) {
    VEKSTR_CHECK(CString::_IsValidString(lpszFormat), "CString::_IsValidString(lpszFormat)");
    // Without the checked flavour a null format returns FALSE and leaves the string unchanged.
    if (!_IsValidString(lpszFormat)) return FALSE;
    // "%s" takes a wide argument here, as it does on the platform the code came from.
    std::wstring format(lpszFormat);
    // Every "%s" in the format becomes "%ls", so the platform formatter reads it as wide.
    std::wstring from(L"%s");
    std::wstring to(L"%ls");
    my_replace(format, from, to);
    va_list argList;
    va_start(argList, lpszFormat);
    const BOOL result = FormatV(format.c_str(), argList);
    va_end(argList);
    return result;
}

BOOL CString::FormatV(LPCTSTR lpszFormat, va_list argList) {
    VEKSTR_CHECK(CString::_IsValidString(lpszFormat), "CString::_IsValidString(lpszFormat)");
    if (!_IsValidString(lpszFormat)) return FALSE;

    va_list args;
    // The estimate consumes a copy, leaving argList at the first argument for the formatter call
    // below.
    va_copy(args, argList);
    long long nMaxLen = 0;
    // After a conversion the estimate does not know, the position in the argument
    // list is unknown: later items are counted without reading their arguments.
    bool argumentsKnown = true;
    for (LPCTSTR lpsz = lpszFormat; *lpsz != L'\0'; lpsz = CharNext(lpsz)) {
        // Plain characters and "%%" each count one output character.
        if (*lpsz != L'%' || *(lpsz = CharNext(lpsz)) == L'%') {
            nMaxLen += 1;
            continue;
        }
        if (*lpsz == L'\0') break;  // a lone "%" at the end
        int nItemLen = 0;
        int nWidth = 0;
        for (; *lpsz != L'\0'; lpsz = CharNext(lpsz)) {
            if (*lpsz == L'#') {
                // Room for a prefix such as 0x.
                nMaxLen += 2;
            } else if (*lpsz == L'*') {
                if (argumentsKnown) nWidth = va_arg(args, int);
            } else if (*lpsz == L'-' || *lpsz == L'+' || *lpsz == L'0' || *lpsz == L' ') {
            } else {
                break;
            }
        }
        if (nWidth == 0) {
            // Digits are read only when '*' did not give a nonzero width.
            nWidth = clampToInt(tchar_cstrtoi(lpsz));
            while (*lpsz != L'\0' && tchar_cstrisdigit(*lpsz)) lpsz = CharNext(lpsz);
        }
        VEKSTR_CHECK(nWidth >= 0, "nWidth >= 0");

        int nPrecision = 0;
        if (*lpsz == L'.') {
            lpsz = CharNext(lpsz);
            if (*lpsz == L'*') {
                if (argumentsKnown) nPrecision = va_arg(args, int);
                lpsz = CharNext(lpsz);
            } else {
                nPrecision = clampToInt(tchar_cstrtoi(lpsz));
                while (*lpsz != L'\0' && tchar_cstrisdigit(*lpsz)) lpsz = CharNext(lpsz);
            }
            VEKSTR_CHECK(nPrecision >= 0, "nPrecision >= 0");
        }

        int nModifier = kNone;
        // I64 marks a 64-bit integer, read below as long long.
        if (lpsz[0] == L'I' && lpsz[1] == L'6' && lpsz[2] == L'4') {
            lpsz += 3;
            nModifier = kInt64;
        } else if (*lpsz == L'h') {
            nModifier = kNarrow;
            lpsz = CharNext(lpsz);
        } else if (*lpsz == L'l') {
            nModifier = kWide;
            lpsz = CharNext(lpsz);
        } else if (*lpsz == L'F' || *lpsz == L'N' || *lpsz == L'L') {
            lpsz = CharNext(lpsz);
        }
        // A format that ends inside an item stops the estimate there.
        if (*lpsz == L'\0') break;

        bool textItem = true;
        switch (*lpsz | nModifier) {
            case L'c':
            case L'C':
            case L'c' | kNarrow:
            case L'C' | kNarrow:
            case L'c' | kWide:
            case L'C' | kWide:
                // A character argument arrives promoted to int; 2 characters are counted for it.
                nItemLen = 2;
                if (argumentsKnown) (void)va_arg(args, int);
                break;
            // Unmarked letters are measured as the platform's formatter will read them
            // ("%s" narrow, "%S" wide); Format has already turned a bare "%s" into "%ls".
            case L'S':
            case L's' | kWide:
            case L'S' | kWide: {
                const wchar_t* text = argumentsKnown ? va_arg(args, const wchar_t*) : L"";
                // Empty text counts 1; a null pointer counts 6, room for the text the formatter
                // prints instead.
                nItemLen = text ? std::max(1, static_cast<int>(std::wcslen(text))) : 6;
                break;
            }
            case L's':
            case L's' | kNarrow:
            case L'S' | kNarrow: {
                const char* text = argumentsKnown ? va_arg(args, const char*) : "";
                nItemLen = text ? std::max(1, static_cast<int>(std::strlen(text))) : 6;
                break;
            }
            default:
                textItem = false;
        }
        if (textItem) {
            // Width widens and precision caps text: "%5.2ls" with 6 characters counts max(6,5) =
            // 6, then min(6,2) = 2.
            nItemLen = std::max(nItemLen, nWidth);
            if (nPrecision != 0) nItemLen = std::min(nItemLen, nPrecision);
        } else {
            switch (*lpsz) {
                case L'd':
                case L'i':
                case L'u':
                case L'x':
                case L'X':
                case L'o':
                    if (argumentsKnown) {
                        if (nModifier & kInt64)
                            (void)va_arg(args, long long);
                        else
                            (void)va_arg(args, int);
                    }
                    // At least 32 characters, more when width plus precision exceed that: "%40d"
                    // counts 40.
                    nItemLen = static_cast<int>(std::max(32LL, static_cast<long long>(nWidth) + nPrecision));
                    break;
                case L'p':
                    if (argumentsKnown) (void)va_arg(args, void*);
                    nItemLen = static_cast<int>(std::max(32LL, static_cast<long long>(nWidth) + nPrecision));
                    break;
                case L'n':
                    if (argumentsKnown) (void)va_arg(args, int*);
                    // %n prints nothing, so it adds 0.
                    break;
                case L'e':
                case L'E':
                case L'f':
                case L'g':
                case L'G':
                    // In the unchecked flavour a floating-point item adds 0 to the estimate.
                    VEKSTR_FAIL("floating point (%e, %E, %f, %g, %G) is not supported by the string class");
                    break;
                default:
                    VEKSTR_CHECK(FALSE, "FALSE");
                    argumentsKnown = false;
            }
        }
        nMaxLen += nItemLen;
    }
    va_end(args);

    // An estimate past the int limit fails with the string unchanged.
    if (nMaxLen > INT_MAX - 1) return FALSE;
    // The text is written into a block of its own and the old one released only
    // afterwards, so an argument that points into this string stays readable.
    LPTSTR block = nullptr;
    vekbase::WideBlock::init(block);
    // An estimate of 0 leaves block at the empty instance, so the string becomes empty.
    if (nMaxLen > 0) {
        if (!vekbase::WideBlock::allocBuffer(block, static_cast<int>(nMaxLen))) return FALSE;
        // Capacity nMaxLen + 1 matches the block's nMaxLen characters plus terminator slot.
        // Example: "ab%d" estimates 2 + 32 = 34.
        const int nRet = std::vswprintf(block, static_cast<size_t>(nMaxLen) + 1, lpszFormat, argList);
        VEKSTR_CHECK(nRet <= nMaxLen, "nRet <= GetAllocLength()");
        (void)nRet;
        // Sets the length to what was actually written, dropping the estimate's slack.
        vekbase::WideBlock::releaseBuffer(block, -1);
    }
    Release();
    m_pchData = block;
    return TRUE;
}
