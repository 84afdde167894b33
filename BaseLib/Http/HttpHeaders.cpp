// Header lookup of the response reader and its case-blind search.
#include "HttpTransfer.h"

#include <strings.h>

#include <cstring>

namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool SameIgnoringCase(unsigned char a, unsigned char b) {
    // Upper and lower case of an ASCII letter differ only in bit 0x20 ('A' is 0x41, 'a' is 0x61),
    // so letters match across case; any other characters must be equal.
    return a == b || (IsAsciiLetter(a) && IsAsciiLetter(b) && (a ^ b) == 0x20);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Case-blind search for str2 within the first istr1len characters of str1, stopping early at a
// zero byte. Returns the first match or null. An empty needle matches at str1, and an empty
// haystack or a non-positive length gives null.
const char* vek_strstri(const char* str1, int istr1len, const char* str2) {
    if (!str1 || !*str1 || istr1len <= 0) return nullptr;
    if (!str2 || !*str2) return str1;
    for (int start = 0; start < istr1len && str1[start]; ++start) {
        int i = 0;
        while (str2[i] && start + i < istr1len &&
               SameIgnoringCase(static_cast<unsigned char>(str1[start + i]), static_cast<unsigned char>(str2[i])))
            ++i;
        if (!str2[i]) return str1 + start;
    }
    return nullptr;
}

CHttpHeaders::CHttpHeaders() : m_StrLineSplit("\r\n") {}

// Matches the name anywhere in the header text, skips the colons and blanks after it, and returns
// the rest of that line. Returns empty when there is no match or no CRLF follows.
CStringA CHttpHeaders::GetHeaderValue(LPCSTR pszHeadName) {
    const char* text = m_HeaderInfo.GetString();
    if (!pszHeadName || !*text) return CStringA();
    const size_t nameLength = strlen(pszHeadName);
    const char* found = strcasestr(text, pszHeadName);
    while (found) {
        const char* p = found + nameLength;
        if (*p == ':' || IsBlank(*p)) {
            while (*p == ':' || IsBlank(*p)) ++p;
        }
        if (strncmp(p, "\r\n", 2) == 0) {
            // A line with nothing after the name: look further on.
            found = strcasestr(p + 2, pszHeadName);
            continue;
        }
        const char* end = vek_strstri(p, static_cast<int>(strlen(p)), "\r\n");
        if (!end) return CStringA();
        CStringA value;
        value.Append(p, static_cast<DWORD>(end - p));
        return value;
    }
    return CStringA();
}
