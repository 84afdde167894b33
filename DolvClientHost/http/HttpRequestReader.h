// Reads one HTTP request from a connection until its header block and announced body are
// in, within a byte cap and a deadline. The per-user service reads with the limits below;
// the public listeners' query child calls it with its own (2047 bytes, 3 s). Prints the
// service's progress lines on standard output.
#pragma once

#include "HttpRequestText.h"
#include "PosixKit/Secret.h"

#include <chrono>
#include <cstddef>

class HttpConnection;

// The per-user service's limits: the largest header block and the largest body together,
// so every body a valid "Content-Length" may announce fits, read within 15 s.
constexpr size_t kMaxHttpRequestBytes = static_cast<size_t>(kHttpHeaderFieldSize - 1) + kMaxHttpBodyLength;
constexpr std::chrono::milliseconds kHttpRequestDeadline{15000};

enum class HttpReadEnd {
    kComplete,          // the header block and the announced body are in
    kReadEnded,         // a read gave 0 or less (closed, error, receive time-out): what arrived is the request
    kOvertime,          // the deadline passed while the request was incomplete
    kTooLarge,          // more than the byte cap arrived
    kHeaderTooLarge,    // the header block is longer than the header field takes
    kBadContentLength,  // a POST announces a length that is not 1 to 7 digits up to 1 MiB
};

// Appends what arrives to `request` (expected empty), reading into it directly: a
// request may carry a PIN, so no other buffer holds its bytes. A read asks for at most
// 2048 bytes and never for more than one byte past `byteCap`; the deadline is checked
// after every read, so a read itself is bounded by the socket's receive time-out, not by it.
HttpReadEnd ReadHttpRequest(HttpConnection& connection, size_t byteCap, std::chrono::milliseconds deadline,
                            PosixKit::WipedString& request);
