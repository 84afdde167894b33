// Wide text kept in a CSmartBuffer together with its 4-byte terminator; the text
// type inside the records exchanged with the crypto provider, so the IVekStringT
// slot order and the 32-byte CVekStringW layout are a binary contract. One thread per object.
#pragma once

#include "SmartBuffer.h"
#include "VEKType.h"
#include "VekHeap.h"

#include <string.h>
#include <wchar.h>
#include <wctype.h>

// Two slots, AddString then Empty; CVekStringW overrides both, so its object begins with a pointer
// to this table.
template <typename T>
class IVekStringT {
public:
    virtual LONG AddString(const T* pszStr) = 0;
    virtual void Empty() = 0;
};

template <typename T>
class CVekStringT;

// Only the wchar_t form is defined; the primary template is declared only, so other character
// types name an incomplete class.
template <>
class CVekStringT<wchar_t> : public IVekStringT<wchar_t> {
public:
    // A new object already holds a block with just the terminator, so GetSize is 0 and the
    // conversion gives an empty text, while m_pStr stays NULL.
    CVekStringT() : m_pStr(nullptr) { CVekStringT::Empty(); }

    // m_pStr points at the new block only when other's m_pStr pointed at other's block; otherwise
    // it stays NULL, as after Empty.
    CVekStringT(const CVekStringT& other) : m_pStr(nullptr) {
        CSmartBuffer& source = const_cast<CSmartBuffer&>(other.m_smString);
        m_smString = source;
        if (other.m_pStr && other.m_pStr == source.GetAddress())
            m_pStr = static_cast<const wchar_t*>(m_smString.GetAddress());
    }

    ~CVekStringT() { m_smString.Free(); }

    // Appends the text; returns the length in characters afterwards.
    LONG AddString(const wchar_t* pszStr) override {
        if (!pszStr || !*pszStr) return GetSize();
        // The copy lies outside m_smString, so the recursive call takes the normal path; appending
        // "ab" to itself gives "abab".
        if (ownsText(pszStr)) {
            // The source would move with the block it lives in.
            const size_t length = wcslen(pszStr);
            CSmartBuffer copy;
            copy.SetBuffer(pszStr, (length + 1) * sizeof(wchar_t));
            return AddString(static_cast<const wchar_t*>(copy.GetAddress()));
        }
        // The first character overwrites the old terminator, then the rest and a new terminator
        // are appended: with 4-byte characters, "ab" (12 bytes) plus "cd" puts 'c' at bytes 8 to
        // 11 and ends at 20 bytes, length 4.
        const size_t length = wcslen(pszStr);
        const DWORD size = m_smString.GetSize();
        if (size >= sizeof(wchar_t)) {
            memcpy(m_smString.GetBytes() + size - sizeof(wchar_t), pszStr, sizeof(wchar_t));
        } else {
            m_smString.AppendBuffer(pszStr, sizeof(wchar_t));
        }
        if (length > 1) m_smString.AppendBuffer(pszStr + 1, (length - 1) * sizeof(wchar_t));
        const wchar_t terminator = 0;
        m_smString.AppendBuffer(&terminator, sizeof(terminator));
        m_pStr = static_cast<const wchar_t*>(m_smString.GetAddress());
        return GetSize();
    }

    // Leaves a one-terminator block rather than none, so GetSize gives 0 afterwards.
    void Empty() override {
        m_pStr = nullptr;
        m_smString.Free();
        const wchar_t terminator = 0;
        m_smString.AppendBuffer(&terminator, sizeof(terminator));
    }

    CVekStringT& operator=(const wchar_t* pszStr) {
        // Empty would free the block this text lies in, so it is copied into a temporary first; a
        // NULL text leaves the object empty.
        if (ownsText(pszStr)) {
            CVekStringT copy;
            copy.AddString(pszStr);
            return *this = copy;
        }
        Empty();
        AddString(pszStr);
        return *this;
    }

    CVekStringT& operator=(const CVekStringT& other) {
        if (this == &other) return *this;
        Empty();
        AddString(static_cast<const wchar_t*>(const_cast<CSmartBuffer&>(other.m_smString).GetAddress()));
        return *this;
    }

    operator const wchar_t*() const {
        return static_cast<const wchar_t*>(const_cast<CSmartBuffer&>(m_smString).GetAddress());
    }

    LONG GetSize() const {
        // Bytes over character size minus the terminator: 20 bytes give 5, so 4; an empty block
        // would give -1.
        return static_cast<LONG>(const_cast<CSmartBuffer&>(m_smString).GetSize() / sizeof(wchar_t)) - 1;
    }

    // -1 without a block, 1 against NULL, else the order of the two texts.
    int Compare(const wchar_t* pszCompareStr, BOOL bNoCase) const {
        const wchar_t* text = *this;
        if (!text) return -1;
        if (!pszCompareStr) return 1;
        return bNoCase ? _wcsicmp(text, pszCompareStr) : wcscmp(text, pszCompareStr);
    }

    int CompareNoCase(const wchar_t* pszCompareStr) const { return Compare(pszCompareStr, TRUE); }

protected:
    // True when p points anywhere in the current block, terminator included; false for NULL or no
    // block.
    bool ownsText(const wchar_t* p) const {
        CSmartBuffer& buffer = const_cast<CSmartBuffer&>(m_smString);
        const BYTE* start = buffer.GetBytes();
        const BYTE* q = reinterpret_cast<const BYTE*>(p);
        return p && start && q >= start && q < start + buffer.GetSize();
    }

    const wchar_t* m_pStr;
    CSmartBuffer m_smString;
};

typedef CVekStringT<wchar_t> CVekStringW;

// On a 64-bit build this is 8 bytes of vtable pointer, 8 of m_pStr and 16 of m_smString; changing
// any member stops the build.
static_assert(sizeof(CVekStringW) == 32, "CVekStringW layout: vtable pointer, m_pStr, m_smString");
