// Wide (CString) and narrow (CStringA) strings: one pointer to the characters, with a
// counted header in front of them in the same block (ordinary array allocator).
// Copies are always deep; an empty string points at a shared, never-written empty
// instance. Conversions between the widths use the process locale set from the
// environment. One thread per object. Link VekBaseChecked for the consistency-checked
// flavour (host, update daemon, JNI bridge), VekBase otherwise.
#pragma once

#include "VEKType.h"

#include <pthread.h>
#include <stdarg.h>

typedef pthread_mutex_t lockid_t;

struct CStringData {
    long nRefs;        // 1 for an owned block, -1 for the shared empty instance
    int nDataLength;   // characters in use, terminator not counted
    int nAllocLength;  // capacity in characters, terminator not counted
    lockid_t cslock;   // part of the layout; never initialised or taken
    TCHAR* data() { return reinterpret_cast<TCHAR*>(this + 1); }
};

struct CstringDataA {
    long nRefs;
    int nDataLength;
    int nAllocLength;
    lockid_t cslock;
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

class CString {
public:
    CString();
    CString(LPCTSTR lpsz);
    CString(const CString& stringSrc);
    CString(LPCSTR lpsz);
    ~CString();

    int GetLength() const;
    BOOL IsEmpty() const;
    int GetAllocLength() const;

    operator LPCTSTR() const { return m_pchData; }
    operator LPTSTR() { return m_pchData; }
    LPTSTR GetBuffer() { return m_pchData; }
    // A writable block with room for nMinBufLength characters; NULL when none can be had.
    LPTSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);

    CString& operator=(const CString& stringSrc);
    CString& operator=(LPCTSTR lpsz);
    CString& operator=(LPCSTR lpsz);
    CString& operator+=(const CString& string);
    // Appends the first n characters, stopping at a NUL among them.
    CString& Append(LPCTSTR lpsz, DWORD n);
    void Empty();

    int Compare(LPCTSTR lpsz) const;
    int CompareNoCase(LPCTSTR lpsz) const;

    // printf-style; "%s" takes a wide string. Floating-point conversions are not supported.
    BOOL Format(LPCTSTR lpszFormat, ...);
    BOOL FormatV(LPCTSTR lpszFormat, va_list argList);

    static BOOL _IsValidString(LPCTSTR lpsz);

protected:
    CStringData* GetData() const;
    void Init();
    BOOL AllocBuffer(int nLen);
    void AssignCopy(int nSrcLen, LPCTSTR lpszSrcData);
    BOOL ConcatCopy(int nSrc1Len, LPCTSTR lpszSrc1Data, int nSrc2Len, LPCTSTR lpszSrc2Data);
    void ConcatInPlace(int nSrcLen, LPCTSTR lpszSrcData);
    void CopyBeforeWrite();
    BOOL AllocBeforeWrite(int nLen);
    void Release();
    static void Release(CStringData* pData);
    static LONG InterlockedDecrement(volatile LONG* lpAddend);
    static int SafeStrlen(LPCTSTR lpsz);
    static int tchar_mbstowcsz(wchar_t* wcstr, const char* mbstr, int count);
    static int tchar_cstrisdigit(TCHAR c);
    static int tchar_cstrcmp(LPCTSTR s1, LPCTSTR s2);
    static int tchar_cstrcmpi(LPCTSTR s1, LPCTSTR s2);
    static long tchar_cstrtoi(LPCTSTR s);
    static LPTSTR CharNext(LPCTSTR p) { return const_cast<LPTSTR>(p) + 1; }
    static int InterLockInit(lockid_t*) { return 0; }
    static int InterLockRealese(lockid_t*) { return 0; }

    LPTSTR m_pchData;
};

class CStringA {
public:
    CStringA();
    CStringA(LPCSTR lpsz);
    CStringA(LPCWSTR lpsz);
    CStringA(const CStringA& stringSrc);
    ~CStringA();

    int GetLength() const;
    BOOL IsEmpty() const;

    operator LPCSTR() const { return m_pchData; }
    operator LPSTR() { return m_pchData; }
    LPCSTR GetString() const { return m_pchData; }
    LPSTR GetBuffer() { return m_pchData; }
    void ReleaseBuffer(int nNewLength = -1);

    CStringA& operator=(const CStringA& stringSrc);
    CStringA& operator=(LPCSTR lpsz);
    CStringA& operator=(LPCWSTR lpsz);
    CStringA& operator+=(LPCSTR lpsz);
    // Appends the first n characters, stopping at a NUL among them.
    CStringA& Append(const char* lpsz, DWORD n);
    void Empty();

protected:
    CstringDataA* GetData() const;
    void Init();
    BOOL AllocBuffer(int nLen);
    void AssignCopy(int nSrcLen, LPCSTR lpszSrcData);
    BOOL ConcatCopy(int nSrc1Len, LPCSTR lpszSrc1Data, int nSrc2Len, LPCSTR lpszSrc2Data);
    void ConcatInPlace(int nSrcLen, LPCSTR lpszSrcData);
    void CopyBeforeWrite();
    BOOL AllocBeforeWrite(int nLen);
    void Release();
    static void Release(CstringDataA* pData);
    static LONG InterlockedDecrement(volatile LONG* lpAddend);
    static int SafeStrlen(LPCSTR lpsz);
    static int char_wcstombsz(char* mbstr, const wchar_t* wcstr, int count);

    LPSTR m_pchData;
};

static_assert(sizeof(CString) == sizeof(void*) && sizeof(CStringA) == sizeof(void*), "a string is one pointer");
