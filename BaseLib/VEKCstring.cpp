// CString and CStringA over the shared block machinery.
#include "VEKCstring.h"

#include "StringBlock.h"

#include <cwctype>

using vekbase::NarrowBlock;
using vekbase::WideBlock;

// ---- CString ----

CString::CString() { WideBlock::init(m_pchData); }

// Always copies into a private block, so two strings never share one.
CString::CString(LPCTSTR lpsz) { WideBlock::copyConstruct(m_pchData, lpsz); }

// Copies up to the first zero, not by the stored length.
CString::CString(const CString& stringSrc) { WideBlock::copyConstruct(m_pchData, stringSrc.m_pchData); }

// Narrow text is converted; text that cannot be converted gives an empty string.
CString::CString(LPCSTR lpsz) { WideBlock::convertFrom(m_pchData, lpsz, true); }

// Frees the block when its count reaches 0; the empty instance and negative-count blocks are never
// freed.
CString::~CString() { WideBlock::releaseData(GetData()); }

int CString::GetLength() const { return GetData()->nDataLength; }

BOOL CString::IsEmpty() const { return GetData()->nDataLength == 0; }

int CString::GetAllocLength() const { return GetData()->nAllocLength; }

// Pair with ReleaseBuffer: the buffer's new length is not recorded until ReleaseBuffer measures it
// or is told it.
LPTSTR CString::GetBuffer(int nMinBufLength) { return WideBlock::getBuffer(m_pchData, nMinBufLength); }

void CString::ReleaseBuffer(int nNewLength) { WideBlock::releaseBuffer(m_pchData, nNewLength); }

CString& CString::operator=(const CString& stringSrc) {
    WideBlock::assignString(m_pchData, stringSrc.m_pchData);
    return *this;
}

// A null pointer counts as length 0 and empties the string.
CString& CString::operator=(LPCTSTR lpsz) {
    AssignCopy(SafeStrlen(lpsz), lpsz);
    return *this;
}

CString& CString::operator=(LPCSTR lpsz) {
    WideBlock::convertFrom(m_pchData, lpsz, false);
    return *this;
}

// Uses the other string's stored length; s += s works because text from the same block is moved or
// copied before any release.
CString& CString::operator+=(const CString& string) {
    ConcatInPlace(string.GetData()->nDataLength, string.m_pchData);
    return *this;
}

// n bounds the characters taken; appending stops earlier at a zero.
CString& CString::Append(LPCTSTR lpsz, DWORD n) {
    WideBlock::append(m_pchData, lpsz, n);
    return *this;
}

void CString::Empty() { WideBlock::empty(m_pchData); }

// A NULL text sorts before every string, as the layer's comparisons order it.
int CString::Compare(LPCTSTR lpsz) const { return lpsz ? tchar_cstrcmp(m_pchData, lpsz) : 1; }

// Case-insensitive through wcscasecmp; a null text gives 1, as in Compare.
int CString::CompareNoCase(LPCTSTR lpsz) const { return lpsz ? tchar_cstrcmpi(m_pchData, lpsz) : 1; }

// Only a null pointer is rejected here.
BOOL CString::_IsValidString(LPCTSTR lpsz) { return lpsz != nullptr; }

CStringData* CString::GetData() const { return WideBlock::data(m_pchData); }

void CString::Init() { WideBlock::init(m_pchData); }

BOOL CString::AllocBuffer(int nLen) { return WideBlock::allocBuffer(m_pchData, nLen); }

void CString::AssignCopy(int nSrcLen, LPCTSTR lpszSrcData) { WideBlock::assignCopy(m_pchData, nSrcLen, lpszSrcData); }

BOOL CString::ConcatCopy(int nSrc1Len, LPCTSTR lpszSrc1Data, int nSrc2Len, LPCTSTR lpszSrc2Data) {
    return WideBlock::concatCopy(m_pchData, nSrc1Len, lpszSrc1Data, nSrc2Len, lpszSrc2Data);
}

void CString::ConcatInPlace(int nSrcLen, LPCTSTR lpszSrcData) {
    WideBlock::concatInPlace(m_pchData, nSrcLen, lpszSrcData);
}

void CString::CopyBeforeWrite() { WideBlock::copyBeforeWrite(m_pchData); }

BOOL CString::AllocBeforeWrite(int nLen) { return WideBlock::allocBeforeWrite(m_pchData, nLen); }

void CString::Release() { WideBlock::release(m_pchData); }

void CString::Release(CStringData* pData) { WideBlock::releaseData(pData); }

// Plain decrement that leaves negative counts as they are; it is not an atomic operation.
LONG CString::InterlockedDecrement(volatile LONG* lpAddend) { return WideBlock::decrement(lpAddend); }

// Null gives 0; the result is capped at INT_MAX - 1.
int CString::SafeStrlen(LPCTSTR lpsz) { return WideBlock::safeLength(lpsz); }

// count is the capacity including the terminator; a result at or past count is cut to count - 1.
int CString::tchar_mbstowcsz(wchar_t* wcstr, const char* mbstr, int count) {
    return WideBlock::convertInto(wcstr, mbstr, count);
}

// Used to skip the digits of a width or precision after tchar_cstrtoi has read them.
int CString::tchar_cstrisdigit(TCHAR c) { return std::iswdigit(static_cast<wint_t>(c)); }

int CString::tchar_cstrcmp(LPCTSTR s1, LPCTSTR s2) { return std::wcscmp(s1, s2); }

int CString::tchar_cstrcmpi(LPCTSTR s1, LPCTSTR s2) { return wcscasecmp(s1, s2); }

// Widths and precisions are decimal even with leading zeros ("%.010ls").
long CString::tchar_cstrtoi(LPCTSTR s) { return std::wcstol(s, nullptr, 10); }

// ---- CStringA ----

CStringA::CStringA() { NarrowBlock::init(m_pchData); }

// Copies up to the first zero into a private block.
CStringA::CStringA(LPCSTR lpsz) { NarrowBlock::copyConstruct(m_pchData, lpsz); }

// Wide text is converted; unconvertible or empty text gives an empty string.
CStringA::CStringA(LPCWSTR lpsz) { NarrowBlock::convertFrom(m_pchData, lpsz, true); }

CStringA::CStringA(const CStringA& stringSrc) { NarrowBlock::copyConstruct(m_pchData, stringSrc.m_pchData); }

// Frees the block when its count reaches 0.
CStringA::~CStringA() { NarrowBlock::releaseData(GetData()); }

int CStringA::GetLength() const { return GetData()->nDataLength; }

BOOL CStringA::IsEmpty() const { return GetData()->nDataLength == 0; }

void CStringA::ReleaseBuffer(int nNewLength) { NarrowBlock::releaseBuffer(m_pchData, nNewLength); }

CStringA& CStringA::operator=(const CStringA& stringSrc) {
    NarrowBlock::assignString(m_pchData, stringSrc.m_pchData);
    return *this;
}

// A null pointer counts as length 0 and empties the string.
CStringA& CStringA::operator=(LPCSTR lpsz) {
    AssignCopy(SafeStrlen(lpsz), lpsz);
    return *this;
}

CStringA& CStringA::operator=(LPCWSTR lpsz) {
    NarrowBlock::convertFrom(m_pchData, lpsz, false);
    return *this;
}

// A null or empty text appends nothing and leaves the string unchanged.
CStringA& CStringA::operator+=(LPCSTR lpsz) {
    ConcatInPlace(SafeStrlen(lpsz), lpsz);
    return *this;
}

// n bounds the bytes taken; appending stops earlier at a zero.
CStringA& CStringA::Append(const char* lpsz, DWORD n) {
    NarrowBlock::append(m_pchData, lpsz, n);
    return *this;
}

void CStringA::Empty() { NarrowBlock::empty(m_pchData); }

CstringDataA* CStringA::GetData() const { return NarrowBlock::data(m_pchData); }

void CStringA::Init() { NarrowBlock::init(m_pchData); }

BOOL CStringA::AllocBuffer(int nLen) { return NarrowBlock::allocBuffer(m_pchData, nLen); }

void CStringA::AssignCopy(int nSrcLen, LPCSTR lpszSrcData) { NarrowBlock::assignCopy(m_pchData, nSrcLen, lpszSrcData); }

BOOL CStringA::ConcatCopy(int nSrc1Len, LPCSTR lpszSrc1Data, int nSrc2Len, LPCSTR lpszSrc2Data) {
    return NarrowBlock::concatCopy(m_pchData, nSrc1Len, lpszSrc1Data, nSrc2Len, lpszSrc2Data);
}

void CStringA::ConcatInPlace(int nSrcLen, LPCSTR lpszSrcData) {
    NarrowBlock::concatInPlace(m_pchData, nSrcLen, lpszSrcData);
}

void CStringA::CopyBeforeWrite() { NarrowBlock::copyBeforeWrite(m_pchData); }

BOOL CStringA::AllocBeforeWrite(int nLen) { return NarrowBlock::allocBeforeWrite(m_pchData, nLen); }

void CStringA::Release() { NarrowBlock::release(m_pchData); }

void CStringA::Release(CstringDataA* pData) { NarrowBlock::releaseData(pData); }

LONG CStringA::InterlockedDecrement(volatile LONG* lpAddend) { return NarrowBlock::decrement(lpAddend); }

int CStringA::SafeStrlen(LPCSTR lpsz) { return NarrowBlock::safeLength(lpsz); }

// count includes the terminator; a result at or past count is cut to count - 1.
int CStringA::char_wcstombsz(char* mbstr, const wchar_t* wcstr, int count) {
    return NarrowBlock::convertInto(mbstr, wcstr, count);
}
