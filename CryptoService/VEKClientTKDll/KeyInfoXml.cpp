/*
 * Parses a key XML into key records and vets each library name before its record is stored.
 * ParseKeyInfoXml converts the UTF-8 text to wide text, walks authinfo and liblist, and hands each
 * lib element to readLib. readLib decodes the base64 attributes into fixed char fields and refuses
 * any library name that CheckInterfaceLibName rejects. The first failure stops the walk and is
 * logged under SetKeyInfo.
 */
#include "KeyInfoXml.h"

#include "Markup.h"
#include "PublicFun.h"
#include "VekBuildConfig.h"
#include "VekErrorCodes.h"
#include "VekNamedLog.h"
#include "base64.h"

#include <cstring>
#include <cwchar>
#include <iterator>

namespace vektk {
namespace {

const wchar_t kUnit[] = L"VEKClientTKImp";
const wchar_t kFunction[] = L"SetKeyInfo";

struct TypeName {
    const wchar_t* name;
    VEK_CRYPTO_INTERFACE_TYPE type;
};

// Matched in order and case-insensitively. SKF11 and SKF both mean SKF, and each GA, PLA and FIN
// name is accepted with or without the P11_ prefix.
constexpr TypeName kTypeNames[] = {
    {L"SKF11", VEK_CRYPTO_INTERFACE_TYPE_SKF},
    {L"SKF", VEK_CRYPTO_INTERFACE_TYPE_SKF},
    {L"P11", VEK_CRYPTO_INTERFACE_TYPE_P11},
    {L"CSP", VEK_CRYPTO_INTERFACE_TYPE_CSP},
    {L"GA_NOM", VEK_CRYPTO_INTERFACE_TYPE_P11_GA_NOM},
    {L"P11_GA_NOM", VEK_CRYPTO_INTERFACE_TYPE_P11_GA_NOM},
    {L"GA_BAK", VEK_CRYPTO_INTERFACE_TYPE_P11_GA_BAK},
    {L"P11_GA_BAK", VEK_CRYPTO_INTERFACE_TYPE_P11_GA_BAK},
    {L"PLA1", VEK_CRYPTO_INTERFACE_TYPE_P11_PLA1},
    {L"P11_PLA1", VEK_CRYPTO_INTERFACE_TYPE_P11_PLA1},
    {L"PLA2", VEK_CRYPTO_INTERFACE_TYPE_P11_PLA2},
    {L"P11_PLA2", VEK_CRYPTO_INTERFACE_TYPE_P11_PLA2},
    {L"PLA3", VEK_CRYPTO_INTERFACE_TYPE_P11_PLA3},
    {L"P11_PLA3", VEK_CRYPTO_INTERFACE_TYPE_P11_PLA3},
    {L"FIN56", VEK_CRYPTO_INTERFACE_TYPE_P11_FIN56},
    {L"P11_FIN56", VEK_CRYPTO_INTERFACE_TYPE_P11_FIN56},
    {L"PM", VEK_CRYPTO_INTERFACE_TYPE_PM},
};

// Root-owned directories the loader may take a library from by absolute path.
const char* const kLibraryDirs[] = {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/local/lib", VEK_INSTALL_DIR};

bool isInside(const std::string& path, const std::string& dir) {
    // True only when path lies strictly below dir: the prefix must end at a '/' followed by at
    // least one more character. Example: "/usr/lib/x.so" is inside "/usr/lib", but
    // "/usr/libx/y.so" and "/usr/lib/" are not.
    return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool hasDotDotComponent(const std::string& path) {
    // Checks every slash-separated component, including the empty one after a trailing slash. For
    // example, "/a/../b" is caught, while "/a/..b" is not.
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Decoded bytes of a base64 attribute value; false when a non-empty value decodes to nothing.
bool decodeBase64(const std::wstring& value, std::string& bytes) {
    bytes.clear();
    // An empty attribute is not an error: it gives no bytes, and the field is then zero-filled.
    if (value.empty()) return true;
    CBase64 codec;
    DWORD length = 0;
    const unsigned char* decoded = codec.Decode(value.c_str(), &length);
    if (!decoded) return false;
    bytes.assign(reinterpret_cast<const char*>(decoded), length);
    return true;
}

// Copies text terminated into a fixed field when it fits (terminator included).
template <size_t N>
void copyIfFits(const std::string& text, CHAR (&field)[N]) {
    std::memset(field, 0, N);
    // A value longer than N-1 bytes leaves the field all zero rather than truncated.
    if (text.size() <= N - 1) std::memcpy(field, text.data(), text.size());
}

ULONG fail(const std::wstring& why) {
    VEK_NAMED_ERROR(kUnit, kFunction, why);
    return VekError::kFailed;
}

// Fills one record from the <lib> element the cursor has entered.
ULONG readLib(CMarkup& xml, tag_VEK_KEY_INFO_EX& record) {
    const std::wstring type = xml.GetAttrib(L"type");
    // An absent attribute keeps the record's default.
    if (!type.empty()) record.CryptoInterfaceType = EnumCryptoInterfaceType(type.c_str());

    const std::wstring version = xml.GetAttrib(L"version");
    // wcstol with base 0 accepts decimal, 0x hex or leading-0 octal; for example, "0x10" gives 16.
    if (!version.empty()) record.LibVersion = static_cast<DWORD>(std::wcstol(version.c_str(), nullptr, 0));

    std::string libName;
    if (!decodeBase64(xml.GetAttrib(L"dllname"), libName)) return fail(L"dllname is not base64");
    copyIfFits(libName, record.InterfaceLibName);
    // What the provider will see: the field up to its terminator.
    const std::string stored(record.InterfaceLibName,
                             strnlen(record.InterfaceLibName, sizeof(record.InterfaceLibName)));
    const std::string refused = CheckInterfaceLibName(stored);
    if (!refused.empty())
        return fail(L"library name refused (" + VekNamedLog::Widen(refused) + L"): " + VekNamedLog::Widen(stored));

    if (xml.FindChildElem(L"algid")) {
        record.RSAHashALg = EnumHashAlg(xml.GetChildAttrib(L"val").c_str());
        const std::wstring sm2 = xml.GetChildAttrib(L"sm2_hashalg");
        // Without sm2_hashalg, the SM2 hash follows the RSA one.
        record.SM2HashALg = sm2.empty() ? record.RSAHashALg : EnumHashAlg(sm2.c_str());
    }
    // Searched after algid: a pvid ahead of it is not seen.
    if (xml.FindChildElem(L"pvid")) {
        const std::wstring enable = xml.GetChildAttrib(L"enable");
        // Only "1" enables. Any other non-empty value disables, and an absent attribute keeps the
        // default.
        if (!enable.empty()) record.PVIDEnable = enable == L"1" ? TRUE : FALSE;
        std::string pvid;
        if (!decodeBase64(xml.GetChildAttrib(L"val"), pvid)) return fail(L"pvid is not base64");
        copyIfFits(pvid, record.PVID);
    }
    return 0;
}

}  // namespace

VEK_CRYPTO_INTERFACE_TYPE EnumCryptoInterfaceType(LPCTSTR pszInterfaceType) {
    if (!pszInterfaceType) return VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN;
    for (const TypeName& entry : kTypeNames)
        if (wcscasecmp(pszInterfaceType, entry.name) == 0) return entry.type;
    return VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN;
}

std::string CheckInterfaceLibName(const std::string& name) {
    if (name.empty()) return {};
    // A name with no slash passes, unless it is "." or "..".
    if (name.find('/') == std::string::npos) return name == "." || name == ".." ? "not a file name" : std::string();
    // A relative path containing a slash is refused before the directory check. An absolute path
    // must lie under one of kLibraryDirs and have no .. component.
    if (name[0] != '/') return "relative path";
    if (hasDotDotComponent(name)) return "path with ..";
    for (const char* dir : kLibraryDirs)
        if (isInside(name, dir)) return {};
    return "outside the system library and installation directories";
}

ULONG ParseKeyInfoXml(LPCSTR lpszXMLBuffer, CSmartList<tag_VEK_KEY_INFO_EX>& keyList) {
    if (!lpszXMLBuffer || !*lpszXMLBuffer) return fail(L"empty key XML");
    CString wide;
    CPublicFun::UTF8ToUnicode(lpszXMLBuffer, wide);
    CMarkup xml;
    if (!xml.SetDoc(static_cast<LPCTSTR>(wide))) return fail(L"key XML not well-formed: " + xml.GetError());
    if (!xml.FindElem(L"authinfo")) return fail(L"key XML without authinfo");
    xml.IntoElem();
    if (!xml.FindElem(L"liblist")) return fail(L"key XML without liblist");
    // FindChildElem searches the children of liblist. IntoElem then makes the found lib current,
    // so that GetAttrib and FindChildElem in readLib act on it. OutOfElem returns to liblist for
    // the next search.
    while (xml.FindChildElem(L"lib")) {
        tag_VEK_KEY_INFO_EX record;
        xml.IntoElem();
        const ULONG result = readLib(xml, record);
        // A failing lib is not added to keyList.
        if (result != 0) return result;
        keyList.AddItem(record);
        xml.OutOfElem();
    }
    return 0;
}

}  // namespace vektk
