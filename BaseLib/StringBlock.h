// The block machinery shared by CString (wide) and CStringA (narrow): a counted header
// followed by the characters in one array from the ordinary allocator. Blocks are never
// shared; the empty instance of each width is never written. Not thread-safe per string.
#pragma once

#include "VEKCstring.h"
#include "VekConvert.h"

#include <assert.h>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

// The checked flavour ends the process with the platform's assertion report
// (declared here because <assert.h> hides it in release builds).
#ifdef VEK_STRING_CHECKS
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept
    __attribute__((__noreturn__));
// The report quotes the contract in the names the string classes use.
#define VEKSTR_CHECK(expr, text) ((expr) ? (void)0 : __assert_fail(text, "VEKCstring.h", __LINE__, __PRETTY_FUNCTION__))
// In the unchecked flavour both macros expand to nothing and never evaluate the expression, so
// explicit code after each check handles the same case.
#define VEKSTR_FAIL(text) __assert_fail(text, "VEKCstring.h", __LINE__, __PRETTY_FUNCTION__)
#else
#define VEKSTR_CHECK(expr, text) ((void)0)
#define VEKSTR_FAIL(text) ((void)0)
#endif

namespace vekbase {

// Per-width adaptor giving the header type, the opposite width, and the length and conversion
// calls.
template <typename CharT>
struct CharTraits;

template <>
struct CharTraits<wchar_t> {
    typedef CStringData Data;
    typedef char OtherChar;
    static constexpr const char* kConversionCheck = "wcstr == NULL || result <= (int)count";
    static size_t length(const wchar_t* s) { return std::wcslen(s); }
    // Stops after n characters, so unterminated text is not read beyond n.
    static size_t boundedLength(const wchar_t* s, size_t n) { return wcsnlen(s, n); }
    // Measures and converts through the compatibility layer, which sets the process
    // locale first; the count is the capacity including the terminator.
    static int measure(const char* s) { return MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0); }
    // The -1 source length converts the terminator too, and the result counts it.
    static int convert(wchar_t* dst, const char* src, int count) {
        return MultiByteToWideChar(CP_ACP, 0, src, -1, dst, count);
    }
};

template <>
struct CharTraits<char> {
    typedef CstringDataA Data;
    typedef wchar_t OtherChar;
    static constexpr const char* kConversionCheck = "mbstr == NULL || result <= (int)count";
    static size_t length(const char* s) { return std::strlen(s); }
    static size_t boundedLength(const char* s, size_t n) { return strnlen(s, n); }
    static int measure(const wchar_t* s) { return WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr); }
    static int convert(char* dst, const wchar_t* src, int count) {
        return WideCharToMultiByte(CP_ACP, 0, src, -1, dst, count, nullptr, nullptr);
    }
};

// All operations are static and work on pch, which points at the characters; the header sits just
// before them and the block holds nAllocLength characters plus a terminator slot.
template <typename CharT>
class StringBlock {
public:
    typedef typename CharTraits<CharT>::Data Data;
    typedef typename CharTraits<CharT>::OtherChar OtherChar;

    // Valid only for a block's text or the empty instance's text, never for a pointer into the
    // middle.
    static Data* data(const CharT* pch) {
        VEKSTR_CHECK(pch != NULL, "m_pchData != NULL");
        return reinterpret_cast<Data*>(const_cast<CharT*>(pch)) - 1;
    }

    // A negative count marks a block that writers replace instead of modify and that releaseData
    // never frees.
    static bool isEmptyInstance(const Data* d) { return d == &s_empty.header || d->nRefs < 0; }

    static void init(CharT*& pch) { pch = s_empty.header.data(); }

    static int safeLength(const CharT* s) {
        // Null counts as 0; the scan stops at INT_MAX - 1 so the result fits the int lengths used
        // throughout.
        return s ? static_cast<int>(CharTraits<CharT>::boundedLength(s, INT_MAX - 1)) : 0;
    }

    // A negative count is left as it is; a positive one drops by one.
    static LONG decrement(volatile LONG* count) {
        if (*count < 0) return *count;
        return --*count;
    }

    // Negative counts never reach 0. The block is freed as a byte array because allocBuffer
    // created it as one.
    static void releaseData(Data* d) {
        if (d == &s_empty.header) return;
        VEKSTR_CHECK(d->nRefs != 0, "pData->nRefs != 0");
        if (decrement(&d->nRefs) == 0) delete[] reinterpret_cast<BYTE*>(d);
    }

    static void release(CharT*& pch) {
        Data* d = data(pch);
        if (d != &s_empty.header) {
            VEKSTR_CHECK(d->nRefs != 0, "GetData()->nRefs != 0");
            releaseData(d);
        }
        init(pch);
    }

    // Points pch at a fresh zeroed block for n characters; on failure pch is unchanged.
    static BOOL allocBuffer(CharT*& pch, int n) {
        VEKSTR_CHECK(n >= 0, "nLen >= 0");
        VEKSTR_CHECK(n <= INT_MAX - 1, "nLen <= INT_MAX - 1");
        if (n < 0 || n > INT_MAX - 1) return FALSE;
        if (n == 0) {
            release(pch);
            return TRUE;
        }
        // Example: n 5 takes sizeof(Data) plus 6 characters, the last for the terminator; the ()
        // zeroes them, so the text starts terminated.
        const size_t bytes = sizeof(Data) + (static_cast<size_t>(n) + 1) * sizeof(CharT);
        BYTE* raw = new (std::nothrow) BYTE[bytes]();
        if (!raw) return FALSE;
        Data* d = reinterpret_cast<Data*>(raw);
        // For n above 0 the old block is not released here: callers release it first or keep the
        // old pointer to release after copying. Capacity equals length, so any growth reallocates.
        d->nRefs = 1;
        d->nDataLength = n;
        d->nAllocLength = n;
        pch = d->data();
        return TRUE;
    }

    // Afterwards pch has room for n characters and is unshared. A replaced block's text is
    // discarded, so the caller writes all n; on allocation failure the string is left empty. An
    // unshared block of capacity 10 asked for 4 is kept.
    static BOOL allocBeforeWrite(CharT*& pch, int n) {
        Data* d = data(pch);
        BOOL ok = TRUE;
        if (d->nRefs > 1 || isEmptyInstance(d) || n > d->nAllocLength) {
            release(pch);
            ok = allocBuffer(pch, n);
        }
        VEKSTR_CHECK(data(pch)->nRefs <= 1, "GetData()->nRefs <= 1");
        return ok;
    }

    // Copies the text with its terminator; on allocation failure the string is left empty.
    static void copyBeforeWrite(CharT*& pch) {
        Data* d = data(pch);
        if (d->nRefs > 1) {
            CharT* old = pch;
            init(pch);
            if (allocBuffer(pch, d->nDataLength)) std::memcpy(pch, old, (d->nDataLength + 1) * sizeof(CharT));
            releaseData(d);
        }
        VEKSTR_CHECK(data(pch)->nRefs <= 1, "GetData()->nRefs <= 1");
    }

    static bool inside(const CharT* pch, const CharT* p) {
        const Data* d = data(pch);
        return p && !isEmptyInstance(d) && p >= pch && p <= pch + d->nAllocLength;
    }

    static void assignCopy(CharT*& pch, int n, const CharT* src) {
        if (n < 1) {
            release(pch);
            return;
        }
        // A source inside this string's own block, up to its terminator slot; the temporary copy
        // lies outside, so recursion stops after one level.
        if (inside(pch, src)) {
            // The block may be replaced before the copy: take the text out first.
            const std::basic_string<CharT> copy(src, n);
            assignCopy(pch, n, copy.c_str());
            return;
        }
        if (!allocBeforeWrite(pch, n)) return;
        std::memcpy(pch, src, n * sizeof(CharT));
        Data* d = data(pch);
        d->nDataLength = n;
        d->nAllocLength = n;
        pch[n] = 0;
    }

    // Always a private copy; the zeroed allocation supplies the terminator, and failure leaves the
    // string empty.
    static void copyConstruct(CharT*& pch, const CharT* src) {
        init(pch);
        const int n = safeLength(src);
        if (n > 0 && allocBuffer(pch, n)) std::memcpy(pch, src, n * sizeof(CharT));
    }

    // Points pch at a new block holding both parts; the caller releases the old block.
    static BOOL concatCopy(CharT*& pch, int n1, const CharT* p1, int n2, const CharT* p2) {
        // Summed in 64 bits: lengths of 2^30 each total 2^31, which is refused instead of
        // wrapping.
        const long long total = static_cast<long long>(n1) + n2;
        if (total > INT_MAX - 1) return FALSE;
        CharT* fresh = nullptr;
        init(fresh);
        // An empty total or failed allocation returns FALSE with pch untouched; the new block is
        // separate, so p1 may be pch itself.
        if (total == 0 || !allocBuffer(fresh, static_cast<int>(total))) return FALSE;
        std::memcpy(fresh, p1, n1 * sizeof(CharT));
        std::memcpy(fresh + n1, p2, n2 * sizeof(CharT));
        pch = fresh;
        return TRUE;
    }

    static void concatInPlace(CharT*& pch, int n, const CharT* p) {
        if (n <= 0) return;
        Data* d = data(pch);
        // Grows in place only in an unshared, writable block with room; otherwise the old block is
        // released only after the copy, since p may point into it, and failure leaves the string
        // unchanged.
        if (d->nRefs > 1 || isEmptyInstance(d) || static_cast<long long>(d->nDataLength) + n > d->nAllocLength) {
            Data* old = d;
            VEKSTR_CHECK(old != NULL, "pOldData != NULL");
            if (concatCopy(pch, d->nDataLength, pch, n, p)) releaseData(old);
            return;
        }
        // memmove because p may lie in this block, as when a string appends itself.
        std::memmove(pch + d->nDataLength, p, n * sizeof(CharT));
        d->nDataLength += n;
        VEKSTR_CHECK(d->nDataLength <= d->nAllocLength, "GetData()->nDataLength <= GetData()->nAllocLength");
        pch[d->nDataLength] = 0;
    }

    static void append(CharT*& pch, const CharT* p, DWORD n) {
        if (!p || n == 0) return;
        // n is only an upper bound: "abc" with n 10 appends 3 characters.
        const size_t length = CharTraits<CharT>::boundedLength(p, n);
        if (length > static_cast<size_t>(INT_MAX - 1)) return;
        concatInPlace(pch, static_cast<int>(length), p);
    }

    static void assignString(CharT*& pch, const CharT* other) {
        // Self-assignment keeps the text; an empty source leaves this string empty, since append
        // ignores length 0.
        if (other == pch) return;
        release(pch);
        append(pch, other, data(other)->nDataLength);
    }

    // Returns at least n writable characters, never fewer than the current length, with the text
    // and terminator copied; releaseBuffer ends the write. With n 0 and no block it returns the
    // empty instance's text, which must not be written. Failure returns nullptr and leaves the
    // string unchanged.
    static CharT* getBuffer(CharT*& pch, int n) {
        VEKSTR_CHECK(n >= 0, "nMinBufLength >= 0");
        if (n < 0) return nullptr;
        Data* d = data(pch);
        if (d->nRefs > 1 || d->nAllocLength < n) {
            const int oldLength = d->nDataLength;
            if (n < oldLength) n = oldLength;
            CharT* old = pch;
            if (!allocBuffer(pch, n)) return nullptr;
            std::memcpy(pch, old, (oldLength + 1) * sizeof(CharT));
            releaseData(d);
        }
        VEKSTR_CHECK(data(pch)->nRefs <= 1, "GetData()->nRefs <= 1");
        return pch;
    }

    static void releaseBuffer(CharT*& pch, int n) {
        copyBeforeWrite(pch);
        Data* d = data(pch);
        // -1 measures up to the first zero within capacity: getBuffer(100), two characters
        // written, then releaseBuffer(-1) gives length 2 and capacity 2.
        if (n == -1) n = static_cast<int>(CharTraits<CharT>::boundedLength(pch, d->nAllocLength));
        VEKSTR_CHECK(n <= d->nAllocLength, "nNewLength <= GetData()->nAllocLength");
        // Past the block would be memory corruption; the unchecked flavour clamps.
        if (n < 0) n = 0;
        if (n > d->nAllocLength) n = d->nAllocLength;
        if (isEmptyInstance(d)) return;
        d->nDataLength = n;
        d->nAllocLength = n;
        pch[n] = 0;
    }

    static void empty(CharT*& pch) {
        Data* d = data(pch);
        // Both paths end on the empty instance; an already empty string is left alone.
        if (d->nDataLength == 0) return;
        if (d->nRefs >= 0)
            release(pch);
        else
            assignCopy(pch, 0, nullptr);
        VEKSTR_CHECK(data(pch)->nDataLength == 0, "GetData()->nDataLength == 0");
        VEKSTR_CHECK(data(pch)->nRefs < 0 || data(pch)->nAllocLength == 0,
                     "GetData()->nRefs < 0 || GetData()->nAllocLength == 0");
    }

    // count is the capacity including the terminator; the terminator index is clamped into it.
    static int convertInto(CharT* dst, const OtherChar* src, int count) {
        if (count <= 0 && dst) return 0;
        int result = CharTraits<CharT>::convert(dst, src, count);
        // Example: capacity 5 and a converted size of 5 with its terminator give result 4, and
        // dst[4] becomes the terminator.
        if (dst && result >= count) result = count - 1;
        if (dst && result > 0) dst[result] = 0;
        VEKSTR_CHECK(dst == NULL || result <= (int)count, CharTraits<CharT>::kConversionCheck);
        return result;
    }

    // Conversion from the other width; unconvertible or empty text gives the empty string.
    static void convertFrom(CharT*& pch, const OtherChar* src, bool constructing) {
        if (constructing) init(pch);
        // measure counts the terminator: "ab" gives 3, so a block of 3 characters is made,
        // conversion gets capacity 4, and releaseBuffer(-1) trims the length to 2.
        const int n = src && *src ? CharTraits<CharT>::measure(src) : 0;
        if (n < 1 || n > INT_MAX - 1) {
            if (!constructing) release(pch);
            return;
        }
        if (constructing ? !allocBuffer(pch, n) : !allocBeforeWrite(pch, n)) return;
        convertInto(pch, src, n + 1);
        releaseBuffer(pch, -1);
    }

private:
    // A header plus one zero character, so data() works on it and it reads as empty.
    struct EmptyInstance {
        Data header;
        CharT text[1];
    };
    static EmptyInstance s_empty;
};

// Count -1, length 0, capacity 0; the negative count keeps it from being written or freed.
template <typename CharT>
typename StringBlock<CharT>::EmptyInstance StringBlock<CharT>::s_empty = {{-1, 0, 0, PTHREAD_MUTEX_INITIALIZER}, {0}};

typedef StringBlock<wchar_t> WideBlock;
typedef StringBlock<char> NarrowBlock;

}  // namespace vekbase
