// The profile line grammar. Character classes come from the process locale; every
// byte goes to the ctype functions as unsigned char.
#include "VEKInterface.h"

#include <cctype>
#include <cstring>

namespace {

bool isGraphic(char c) { return std::isgraph(static_cast<unsigned char>(c)) != 0; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
// Only space and tab count, whatever the locale; a newline is not blank.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* firstGraphic(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        if (isGraphic(*p)) return p;
    }
    // Null when the range holds no graphic character, so callers treat blank-only spans as empty.
    return nullptr;
}

const char* lastGraphic(const char* begin, const char* end) {
    for (const char* p = end; p > begin; --p) {
        if (isGraphic(p[-1])) return p - 1;
    }
    return nullptr;
}

// Copies [begin, end) cut to capacity - 1 characters and terminates; the count copied.
int copyCut(const char* begin, const char* end, char* out, unsigned int capacity) {
    if (!out || capacity == 0) return 0;
    size_t n = static_cast<size_t>(end - begin);
    // With capacity 4, abcdef stores abc and returns 3.
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(out, begin, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// The key name's bounds and the '=' of a key line; false for any other line.
bool splitKeyLine(const char* line, const char** nameBegin, const char** nameEnd, const char** equals) {
    const char* eq = std::strchr(line, '=');
    if (!eq) return false;
    const char* first = firstGraphic(line, eq);
    if (!first || !isAlnum(*first)) return false;
    const char* last = first;
    // Before '=' only alphanumerics and blanks may appear, so my_key=1 or a.b=1 is not a key line;
    // last ends at the last alphanumeric.
    for (const char* p = line; p < eq; ++p) {
        if (isAlnum(*p)) {
            last = p;
        } else if (!isBlank(*p)) {
            return false;
        }
    }
    // A blank inside the name rejects the line: a b=1 fails, while '  key1 = v' gives key1.
    for (const char* p = first; p <= last; ++p) {
        if (isBlank(*p)) return false;
    }
    *nameBegin = first;
    *nameEnd = last + 1;
    *equals = eq;
    return true;
}

}  // namespace

bool isremark(const char* line) {
    if (!line) return true;
    const char* first = firstGraphic(line, line + std::strlen(line));
    // A null or blank-only line counts as a remark, as does one whose first visible character is #
    // or ;.
    return !first || *first == '#' || *first == ';';
}

int isjoint(const char* line) {
    // A continuation is a leading blank, a backslash, then only blanks: ' \' is TRUE, but a bare
    // '\' or one followed by a newline is FALSE.
    if (!line || !isBlank(*line)) return FALSE;
    const char* p = line;
    while (isBlank(*p)) ++p;
    if (*p != '\\') return FALSE;
    ++p;
    while (isBlank(*p)) ++p;
    return *p == '\0' ? TRUE : FALSE;
}

int getsection(const char* line, char* section, unsigned int seclen) {
    if (!line) return 0;
    const char* end = line + std::strlen(line);
    const char* open = firstGraphic(line, end);
    const char* close = lastGraphic(line, end);
    // The ']' must be the line's last visible character, with at least one character between the
    // brackets: [] is rejected and [ x ] gives x.
    if (!open || *open != '[' || *close != ']' || close - open < 2) return 0;
    const char* nameBegin = firstGraphic(open + 1, close);
    if (!nameBegin) return 0;
    return copyCut(nameBegin, lastGraphic(open + 1, close) + 1, section, seclen);
}

int getkeyname(const char* line, char* keyname, unsigned int keylen) {
    const char *begin, *end, *equals;
    if (!line || !splitKeyLine(line, &begin, &end, &equals)) return 0;
    return copyCut(begin, end, keyname, keylen);
}

int getkeyvalue(const char* line, char* keyvalue, unsigned int valen) {
    const char *nameBegin, *nameEnd, *equals;
    if (!line || !splitKeyLine(line, &nameBegin, &nameEnd, &equals)) return 0;
    const char* begin = equals + 1;
    while (isBlank(*begin)) ++begin;
    const char* end = begin;
    while (*end && !isBlank(*end)) ++end;
    const int n = copyCut(begin, end, keyvalue, valen);
    return n > 0 && isjoint(end) ? -n : n;
}
