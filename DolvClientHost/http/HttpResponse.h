// The service's answers: the 200 framing around a reply, the fixed preflight answer and
// the content type by file name. Framed buffers are malloc blocks the caller frees.
#pragma once

#include <cstddef>

// The answer to a CORS preflight (OPTIONS), sent as it stands, without terminator.
extern const char kHttpPreflightAnswer[];
extern const size_t kHttpPreflightAnswerLength;  // 283

// The content type of a file name by its extension's first three characters
// (case-sensitive); "text/html" for anything not in the table.
const char* getfiletype(const char* filename);

// A new buffer: the 200 header for `icontentlen` bytes, then the first `icontentlen`
// bytes of `contentbuf`, then a NUL. NULL when `icontentlen` is 0 or less.
char* make_net_buf(const char* contentbuf, int icontentlen);

// Runs a POST body (terminated) through getPortalContent, for the request's `origin`
// (its Origin header, NULL without one), and stores the framed reply in `*buf`; returns
// its length, or getPortalContent's result (0 or less) when there is nothing to send,
// leaving `*buf` untouched.
int make_http_content_post(char* bodybuf, char** buf, const char* origin = nullptr);
