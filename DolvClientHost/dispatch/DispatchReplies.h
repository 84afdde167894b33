// The four reply kinds of the toolkit commands, each written once. `h` is the handle
// the command used; the caller holds the dispatcher's lock. Codes are replied as
// signed 32-bit integers; a result buffer that cannot be allocated counts as a failed
// fetch with kBufferTooSmall.
#pragma once

#include "VEKType.h"

#include <json/json.h>

// A result getter of the toolkit's size-query/fetch convention (XQSA_GetP1SignResult...).
using ResultGetter = int (*)(HANDLE handle, char* pResult, int* pResultLen);

// 0 when the call returned 0, else the handle's last error.
Json::Value CodeReply(HANDLE h, int result);

// The fetched text; the size query's or the fetch's failure code; kDataTooShort when
// the size query reported no text, whatever it returned.
Json::Value TextOrCodeReply(HANDLE h, ResultGetter getter);

// The fetched text, or "" for every failure and for no text.
Json::Value TextOrEmptyReply(HANDLE h, ResultGetter getter);

// The certificate list of XQSA_GetCertList with the two separators: the text, a
// failure code, or "" when a successful query reported no text.
Json::Value ListReply(HANDLE h, const char* separatorCert, const char* separatorItem);
