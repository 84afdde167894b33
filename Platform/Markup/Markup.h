// CMarkup: an element cursor over an XML document held in memory (our own, on pugixml).
// The document is parsed once by SetDoc; DTDs are skipped, no entity beyond the five
// predefined ones and character references is expanded, nothing outside is ever read.
// One object per thread; the cursor is a (parent, main, child) position triple.
#pragma once

#include <memory>
#include <string>

class CMarkup {
public:
    CMarkup();
    explicit CMarkup(const wchar_t* szDoc);
    ~CMarkup();
    CMarkup(const CMarkup&) = delete;
    CMarkup& operator=(const CMarkup&) = delete;

    // Replaces the document (NULL counts as empty) and resets the cursor to the top.
    // Returns IsWellFormed().
    bool SetDoc(const wchar_t* szDoc);
    bool SetDoc(const std::wstring& strDoc) { return SetDoc(strDoc.c_str()); }

    // Parsed without error into exactly one root element and no text outside it.
    bool IsWellFormed() const;
    // Parser's description of why the last SetDoc failed ("" when it did not).
    std::wstring GetError() const;

    // Next element named szName (any element for NULL or "") after the main position,
    // among the children of the parent position; on success it becomes the main
    // position and the child position is cleared. On failure nothing moves.
    bool FindElem(const wchar_t* szName = nullptr);
    // Next child of the main element named szName after the child position. Without a
    // main position the first element of the level becomes it first.
    bool FindChildElem(const wchar_t* szName = nullptr);
    // Descends: the main element becomes the parent, the child position the main one.
    bool IntoElem();
    // Ascends: the element just left becomes the child position again, so a following
    // FindChildElem continues after it.
    bool OutOfElem();

    void ResetPos();
    void ResetMainPos();
    void ResetChildPos();

    std::wstring GetTagName() const;
    std::wstring GetChildTagName() const;
    // Attribute of the main (child) element; "" when absent or without a position.
    std::wstring GetAttrib(const wchar_t* szAttrib) const;
    std::wstring GetChildAttrib(const wchar_t* szAttrib) const;
    // Character data (text and CDATA) of an element without child elements; "" otherwise.
    std::wstring GetData() const;
    std::wstring GetChildData() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
