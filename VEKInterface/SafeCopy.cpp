// Guarded memory copies and the secure text copies and appends: 0 on success,
// -1 on refusal, and a refused call leaves the destination untouched.
#include "PosixKit/Secret.h"
#include "VekHeap.h"

#include <string.h>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

template <typename Char>
size_t textLength(const Char* s) {
    return std::char_traits<Char>::length(s);
}

// Length of the destination's text, never reading past its `capacity` elements.
size_t boundedLength(const char* s, size_t capacity) { return strnlen(s, capacity); }
size_t boundedLength(const wchar_t* s, size_t capacity) { return wcsnlen(s, capacity); }

// Copies the text and its terminator when it fits in `capacity` elements.
template <typename Char>
errno_t copyTerminated(Char* dst, size_t capacity, const Char* src) {
    if (!dst || !src) return -1;
    const size_t n = textLength(src);
    if (n >= capacity) return -1;
    std::memcpy(dst, src, (n + 1) * sizeof(Char));
    return 0;
}

// Copies the text without a terminator; a text exactly as long as the buffer fits.
// Callers (the size-query convention) rely on the missing terminator.
template <typename Char>
errno_t copyUnterminated(Char* dst, size_t capacity, const Char* src) {
    if (!dst || !src) return -1;
    const size_t n = textLength(src);
    if (n > capacity) return -1;
    std::memcpy(dst, src, n * sizeof(Char));
    return 0;
}

template <typename Char>
errno_t append(Char* dst, size_t capacity, const Char* src) {
    if (!dst || !src || *src == Char(0)) return -1;
    const size_t used = boundedLength(dst, capacity);
    const size_t n = textLength(src);
    if (used + n + 1 > capacity) return -1;
    std::memcpy(dst + used, src, (n + 1) * sizeof(Char));
    return 0;
}

}  // namespace

void memcpy_x(void* pDest, size_t cbDest, const void* pSrc, size_t cbSrc) {
    if (cbSrc == 0 || cbDest < cbSrc || !pDest || !pSrc) return;
    std::memcpy(pDest, pSrc, cbSrc);
}

void memmove_x(void* pDest, size_t cbDest, const void* pSrc, size_t cbSrc) {
    if (cbSrc == 0 || cbDest < cbSrc || !pDest || !pSrc) return;
    std::memmove(pDest, pSrc, cbSrc);
}

errno_t memcpy_s(void* _S1, size_t _S1max, const void* _S2, size_t _N) {
    if (!_S1 || !_S2 || _S1max < _N) return -1;
    if (_N) std::memcpy(_S1, _S2, _N);
    return 0;
}

errno_t strcpy_s(char* _S1, size_t _S1max, const char* _S2) { return copyTerminated(_S1, _S1max, _S2); }

errno_t wcscpy_s(wchar_t* _Dst, rsize_t _DstSize, const wchar_t* _Src) { return copyTerminated(_Dst, _DstSize, _Src); }

errno_t strncpy_s(char* _Dest, size_t _SizeInChars, const char* _Source, size_t) {
    return copyUnterminated(_Dest, _SizeInChars, _Source);
}

errno_t wcsncpy_s(wchar_t* _Dst, rsize_t _DstSize, const wchar_t* _Src, rsize_t) {
    return copyUnterminated(_Dst, _DstSize, _Src);
}

errno_t strcat_s(char* strDestination, size_t numberOfElements, const char* strSource) {
    return append(strDestination, numberOfElements, strSource);
}

errno_t wcscat_s(wchar_t* strDestination, size_t numberOfElements, const wchar_t* strSource) {
    return append(strDestination, numberOfElements, strSource);
}

PVOID RtlSecureZeroMemory(PVOID ptr, SIZE_T cnt) {
    PosixKit::Wipe(ptr, cnt);
    return ptr;
}
