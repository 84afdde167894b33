// The update loop's two HTTP GETs, each on a CHttpTransfer of its own. Both log
// "HttpUrlRequest [%d][%d]" (the request's result and the body's length) after the
// request.
#pragma once

#include <cstddef>

// The body, terminated, into `ResultV` (`capacity` bytes, zeroed by the caller), when the
// request succeeded and the body is at most `capacity` - 1 bytes; a longer one is stopped
// at that limit and leaves `ResultV` as it was. 3-second send and receive time-outs, the
// whole response within 30 seconds. Returns 0 in every case: the caller judges by what it
// finds.
int HttpUrlRequest(const char* requestUrl, char* ResultV, size_t capacity);

// Streams the body into a new file `saveDataFileName` (0600, never over an existing file
// or through a link) as it arrives, never holding it whole. 0 once the whole body (at
// most `maxSize` bytes) is in the file. Otherwise -1, after one "download failed" line
// naming why (no response, a body over the limit or shorter than announced, a time-out:
// the whole response within `deadlineMs`, no read waiting longer than that or 20
// seconds), with the file already removed.
int HttpUrlDown(const char* saveDataFileName, const char* requestUrl, size_t maxSize, unsigned deadlineMs);
