/*
 * Plain text scans of a received request. HttpHeaderBlockLength finds where the header block ends,
 * and get_http_Content splits the header and body into the caller's buffers. The method,
 * Content-Length and Origin lookups walk the header text line by line through NextHeaderValue.
 * Each lookup stops at the first NUL.
 */
#include "HttpRequestText.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Only the text is folded to lower case, so the prefix must already be lower case. A NUL
        // in the text fails to match any prefix character and ends the match.
        if (c != *prefix) return false;
    }
    return true;
}

// The value of the first header line named `name` (lower case, colon included) after
// `from`, or NULL. Header lines start after a line feed; the request line is never one.
const char* NextHeaderValue(const char* from, const char* name) {
    // Starts at the first line feed after `from`, so when `from` is a value already found, the
    // search moves on to the lines after it.
    for (const char* line = std::strchr(from, '\n'); line; line = std::strchr(line, '\n')) {
        ++line;
        if (StartsWithNoCase(line, name)) return line + std::strlen(name);
    }
    return nullptr;
}

// The value of the header line starting at `line`: blanks, 1 to 7 digits, blanks, then
// the line end (an optional "\r" before "\n", or the end of the text).
ContentLengthState ContentLengthValue(const char* value, long* length) {
    while (IsBlank(*value)) ++value;
    const char* digits = value;
    while (IsDigit(*value)) ++value;
    const size_t count = static_cast<size_t>(value - digits);
    while (IsBlank(*value)) ++value;
    if (*value == '\r') ++value;
    if (*value != '\n' && *value != '\0') return ContentLengthState::kInvalid;
    // For example, " 42 \r\n" gives 42. "4 2" and "12a" fail the line end check, and "00000001" is
    // refused as 8 digits.
    if (count == 0 || count > 7) return ContentLengthState::kInvalid;
    // Seven digits reach at most 9999999, so strtol cannot overflow here. The 1 MiB bound is
    // applied next.
    const long parsed = std::strtol(digits, nullptr, 10);
    if (parsed > kMaxHttpBodyLength) return ContentLengthState::kInvalid;
    *length = parsed;
    return ContentLengthState::kValid;
}

}  // namespace

size_t HttpHeaderBlockLength(const char* text, size_t length) {
    const size_t searched = strnlen(text, length);
    // A "\r\n\r\n" anywhere wins over an earlier "\n\n"; the bare form is used only without it.
    if (const void* end = memmem(text, searched, "\r\n\r\n", 4))
        return static_cast<size_t>(static_cast<const char*>(end) - text) + 4;
    if (const void* end = memmem(text, searched, "\n\n", 2))
        return static_cast<size_t>(static_cast<const char*>(end) - text) + 2;
    return 0;
}

int get_http_Content(const char* revbuf, int revbuflen, char* hederbuf, int* hederbuflen, char** bodybuf,
                     int* bodaylen) {
    if (!revbuf || revbuflen <= 0) return 1;
    const size_t headerLength = HttpHeaderBlockLength(revbuf, static_cast<size_t>(revbuflen));
    // A length of at most 8191 leaves the zeroed field's last byte as its terminator.
    if (headerLength == 0 || headerLength >= static_cast<size_t>(kHttpHeaderFieldSize)) return 1;
    std::memset(hederbuf, 0, kHttpHeaderFieldSize);
    std::memcpy(hederbuf, revbuf, headerLength);
    *hederbuflen = static_cast<int>(headerLength);

    const int bodyLength = revbuflen - static_cast<int>(headerLength);
    // A header block with nothing after it is still copied into hederbuf, but 1 is returned.
    if (bodyLength <= 0) return 1;
    char* body = static_cast<char*>(std::malloc(static_cast<size_t>(bodyLength) + 1));
    if (!body) return 1;
    std::memcpy(body, revbuf + headerLength, static_cast<size_t>(bodyLength));
    body[bodyLength] = '\0';
    // The old body is freed only once the new copy exists, so a failed malloc leaves *bodybuf as
    // it was.
    std::free(*bodybuf);
    *bodybuf = body;
    *bodaylen = bodyLength;
    return 0;
}

int get_http_GetOrPost(const char* revhederbuf) {
    const char* blank = std::strchr(revhederbuf, ' ');
    // Without a blank the token is empty, and no method prefix matches it.
    const size_t tokenLength = blank ? static_cast<size_t>(blank - revhederbuf) : 0;
    char token[10] = {};
    if (tokenLength > sizeof(token) - 1) return kHttpOtherMethod;
    std::memcpy(token, revhederbuf, tokenLength);
    to_upper(token);
    if (std::strncmp(token, "GET", 3) == 0) return kHttpGet;
    if (std::strncmp(token, "POST", 4) == 0) return kHttpPost;
    if (std::strncmp(token, "OPTIONS", 7) == 0) return kHttpOptions;
    return kHttpOtherMethod;
}

ContentLengthState FindContentLength(const char* revhederbuf, long* length) {
    const char* value = NextHeaderValue(revhederbuf, "content-length:");
    return value ? ContentLengthValue(value, length) : ContentLengthState::kNone;
}

bool FindOrigin(const char* revhederbuf, std::string* origin) {
    static const char kName[] = "origin:";
    origin->clear();
    bool found = false;
    // Each search resumes from the last value found, so each Origin line is joined once, in order.
    for (const char* value = NextHeaderValue(revhederbuf, kName); value; value = NextHeaderValue(value, kName)) {
        while (IsBlank(*value)) ++value;
        const char* end = value + std::strcspn(value, "\r\n");
        while (end > value && IsBlank(end[-1])) --end;
        if (found) origin->append(", ");
        origin->append(value, end);
        found = true;
    }
    return found;
}

int get_http_BodayLen(const char* revhederbuf) {
    long length = 0;
    switch (FindContentLength(revhederbuf, &length)) {
        case ContentLengthState::kNone:
            return 0;
        case ContentLengthState::kValid:
            return static_cast<int>(length);
        case ContentLengthState::kInvalid:
            break;
    }
    return -1;
}

void to_upper(char* text) {
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}
