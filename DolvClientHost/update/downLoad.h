// The update loop's two HTTP GETs, each on a CHttpTransfer of its own. Both log
// "HttpUrlRequest [%d][%d]" (the request's result and the body's length) after the
// request and return 0 in every case: the caller judges by what it finds.
#pragma once

#include <cstddef>

// The body, terminated, into `ResultV` (`capacity` bytes, zeroed by the caller), when the
// request succeeded and the body is at most `capacity` - 1 bytes; a longer one is stopped
// at that limit and leaves `ResultV` as it was. 3-second send and receive time-outs, the
// whole response within 30 seconds.
int HttpUrlRequest(const char* requestUrl, char* ResultV, size_t capacity);

// The body into a new file `saveDataFileName` (0600, created only after the request
// succeeded, never over an existing file or through a link), when it is at most
// `maxSize` bytes and read within `deadlineMs`. A file whose write fails is removed.
int HttpUrlDown(const char* saveDataFileName, const char* requestUrl, size_t maxSize, unsigned deadlineMs);
