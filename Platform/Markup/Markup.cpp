/*
 * Implements the CMarkup cursor on a pugixml document. SetDoc converts the wide text to UTF-8 and
 * parses it in fragment mode, then applies its own rules: exactly one root, no stray text and
 * unique attribute names. When any rule fails it empties the document, so later navigation finds
 * nothing. The cursor is three node handles in State: FindElem and FindChildElem scan forward
 * among siblings, IntoElem and OutOfElem shift the triple one level, and the getters read the main
 * or child node. A null handle means no position, and each getter returns empty text for it.
 */
#include "Markup.h"

#include <pugixml.hpp>

#include <string_view>
#include <unordered_set>

namespace {

// Comments, processing instructions and the DOCTYPE (with its internal subset) are
// skipped rather than kept as nodes. Fragment mode keeps text outside the root so
// that such text can be refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_fragment;

// An empty name matches any element. Text and CDATA nodes never match.
bool nameMatches(const pugi::xml_node& node, const std::string& name) {
    return node.type() == pugi::node_element && (name.empty() || name == node.name());
}

// The scan includes `from` itself, so callers pass the node after the current position.
pugi::xml_node nextElement(pugi::xml_node from, const std::string& name) {
    for (; from; from = from.next_sibling())
        if (nameMatches(from, name)) return from;
    return {};
}

// A null name becomes the empty string, which nameMatches treats as any element.
std::string narrowName(const wchar_t* name) { return name ? pugi::as_utf8(name) : std::string(); }

std::wstring attribOf(const pugi::xml_node& node, const wchar_t* name) {
    if (!node || !name) return {};
    pugi::xml_attribute attr = node.attribute(pugi::as_utf8(name).c_str());
    return attr ? pugi::as_wide(attr.value()) : std::wstring();
}

// Text and CDATA children are concatenated, but a single child element makes the result empty:
// <a>x<b/>y</a> gives "".
std::wstring dataOf(const pugi::xml_node& node) {
    if (!node) return {};
    std::string text;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) return {};
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    return pugi::as_wide(text);
}

// pugixml does not check that an element's attribute names are unique.
bool attributesUnique(const pugi::xml_document& doc) {
    // The views point into the document's own attribute names, which stay valid while doc is
    // unchanged. The set is cleared per element, so only names within one element are compared.
    std::unordered_set<std::string_view> names;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.type() == pugi::node_element) {
            names.clear();
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                if (!names.insert(a.name()).second) return false;
        }
        // This is a pre-order walk without recursion: descend to the first child, otherwise climb
        // until an ancestor has a next sibling. Climbing to the document node, which has no
        // sibling and a null parent, ends the loop.
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        if (n) n = n.next_sibling();
    }
    return true;
}

std::wstring nameOf(const pugi::xml_node& node) { return node ? pugi::as_wide(node.name()) : std::wstring(); }

}  // namespace

// The document owns every node, so the three handles become invalid when doc is reset; SetDoc
// therefore always ends with ResetPos.
struct CMarkup::State {
    pugi::xml_document doc;
    bool wellFormed = false;
    std::string error;
    pugi::xml_node parent;
    pugi::xml_node main;
    pugi::xml_node child;
};

// ResetPos needs m_state to exist, which is why it runs in the body rather than before the
// initialiser.
CMarkup::CMarkup() : m_state(std::make_unique<State>()) { ResetPos(); }

CMarkup::CMarkup(const wchar_t* szDoc) : CMarkup() { SetDoc(szDoc); }

CMarkup::~CMarkup() = default;

bool CMarkup::SetDoc(const wchar_t* szDoc) {
    State& s = *m_state;
    // The old document and verdict are discarded first, so a failed parse never leaves the
    // previous document navigable.
    s.doc.reset();
    s.wellFormed = false;
    s.error.clear();
    const std::string utf8 = szDoc ? pugi::as_utf8(szDoc) : std::string();
    pugi::xml_parse_result result = s.doc.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
    if (!result) {
        s.error = result.description();
        s.doc.reset();  // a broken document offers no elements at all
    } else {
        int roots = 0;
        bool strayText = false;
        for (pugi::xml_node n = s.doc.first_child(); n; n = n.next_sibling()) {
            if (n.type() == pugi::node_element) ++roots;
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) strayText = true;
        }
        // Text after the single root is checked only once the count is right, so GetError reports
        // the first rule broken.
        if (roots != 1)
            s.error = "not exactly one root element";
        else if (strayText)
            s.error = "text outside the root element";
        else if (!attributesUnique(s.doc))
            s.error = "duplicate attribute";
        s.wellFormed = s.error.empty();
        if (!s.wellFormed) s.doc.reset();
    }
    ResetPos();
    return s.wellFormed;
}

bool CMarkup::IsWellFormed() const { return m_state->wellFormed; }

std::wstring CMarkup::GetError() const { return pugi::as_wide(m_state->error); }

bool CMarkup::FindElem(const wchar_t* szName) {
    State& s = *m_state;
    // With no main position the scan starts at the parent's first child; otherwise it starts after
    // main, so repeated calls walk successive siblings.
    pugi::xml_node start = s.main ? s.main.next_sibling() : s.parent.first_child();
    pugi::xml_node found = nextElement(start, narrowName(szName));
    if (!found) return false;
    s.main = found;
    s.child = {};
    return true;
}

bool CMarkup::FindChildElem(const wchar_t* szName) {
    State& s = *m_state;
    // FindElem() with no name makes the level's first element the main position.
    if (!s.main && !FindElem()) return false;
    pugi::xml_node start = s.child ? s.child.next_sibling() : s.main.first_child();
    pugi::xml_node found = nextElement(start, narrowName(szName));
    if (!found) return false;
    s.child = found;
    return true;
}

bool CMarkup::IntoElem() {
    State& s = *m_state;
    if (!s.main) return false;
    s.parent = s.main;
    // When there is no child position, main becomes null, so the next FindElem starts at the new
    // parent's first child.
    s.main = s.child;
    s.child = {};
    return true;
}

bool CMarkup::OutOfElem() {
    State& s = *m_state;
    // At the top level the parent is the document node itself, so there is no level above to
    // return to.
    if (s.parent == s.doc) return false;
    s.child = s.main;
    s.main = s.parent;
    s.parent = s.parent.parent();
    return true;
}

void CMarkup::ResetPos() {
    // The parent is set to the document node even when the document is empty; it has no children,
    // so every search fails.
    m_state->parent = m_state->doc;
    ResetMainPos();
}

void CMarkup::ResetMainPos() {
    m_state->main = {};
    ResetChildPos();
}

void CMarkup::ResetChildPos() { m_state->child = {}; }

std::wstring CMarkup::GetTagName() const { return nameOf(m_state->main); }
std::wstring CMarkup::GetChildTagName() const { return nameOf(m_state->child); }
std::wstring CMarkup::GetAttrib(const wchar_t* szAttrib) const { return attribOf(m_state->main, szAttrib); }
std::wstring CMarkup::GetChildAttrib(const wchar_t* szAttrib) const { return attribOf(m_state->child, szAttrib); }
std::wstring CMarkup::GetData() const { return dataOf(m_state->main); }
std::wstring CMarkup::GetChildData() const { return dataOf(m_state->child); }
