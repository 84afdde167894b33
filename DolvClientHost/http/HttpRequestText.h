// The parts of a received request that the service looks at: the header block, the
// method, the announced body length and the origin. Plain functions on text; no I/O.
#pragma once

#include <cstddef>
#include <string>

// Method codes.
constexpr int kHttpGet = 0;
constexpr int kHttpPost = 1;
constexpr int kHttpOptions = 2;
constexpr int kHttpOtherMethod = 3;

// The header field: a header block (request line, headers and the blank line) of at most
// kHttpHeaderFieldSize - 1 bytes, kept terminated.
constexpr int kHttpHeaderFieldSize = 8192;
// The largest body a "Content-Length" may announce.
constexpr long kMaxHttpBodyLength = 1048576;

// Length of the header block at the start of the `length` bytes of `text` (searched up
// to the first NUL), separator included: the first "\r\n\r\n", else the first "\n\n";
// 0 when neither is there.
size_t HttpHeaderBlockLength(const char* text, size_t length);

// Splits `revbuf` (revbuflen bytes). When it starts with a header block that fits the
// field, copies it into `hederbuf` (kHttpHeaderFieldSize bytes, zeroed first) with its
// length in `*hederbuflen`; when a body follows, replaces `*bodybuf` (released with free
// when set) by a new terminated malloc copy of it, with its length in `*bodaylen`, and
// returns 0. Returns 1 without a body, and changes nothing without a header block that
// fits.
int get_http_Content(const char* revbuf, int revbuflen, char* hederbuf, int* hederbuflen, char** bodybuf,
                     int* bodaylen);

// The method code of a header block: the token before its first blank, compared by
// prefix ("get", "GETX" and "POSTED" match); tokens over 9 characters are other.
int get_http_GetOrPost(const char* revhederbuf);

enum class ContentLengthState { kNone, kValid, kInvalid };

// The "Content-Length" line of a header block: its name in any letter case at the start
// of a line, blanks around the value allowed, 1 to 7 digits up to kMaxHttpBodyLength.
// `*length` is set when the state is kValid.
ContentLengthState FindContentLength(const char* revhederbuf, long* length);

// The "Origin" header of a header block: its name in any letter case at the start of a
// line, the value without the blanks around it. False without one. Several such lines
// are joined with ", ", so they match no single origin.
bool FindOrigin(const char* revhederbuf, std::string* origin);

// The announced body length: 0 without the header, -1 when its value is refused.
int get_http_BodayLen(const char* revhederbuf);

// ASCII a to z become A to Z in place; other bytes stay.
void to_upper(char* text);
