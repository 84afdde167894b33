/*
 * Reads a request into one growing buffer, one chunk per pass, and after each read asks
 * CheckProgress whether the header block and any body a POST announces are in. The loop ends on a
 * closed or failed read, on passing the byte cap, on any verdict but incomplete, or on the
 * deadline; otherwise it reads again.
 */
#include "HttpRequestReader.h"

#include "HttpConnection.h"
#include "HttpRequestText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kReadChunk = 2048;

enum class Progress { kIncomplete, kComplete, kHeaderTooLarge, kBadContentLength };

// Whether the bytes so far hold the whole request: the header block, and for a POST the
// body its "Content-Length" announces. A POST without one is complete only when the
// reading ends, as before.
Progress CheckProgress(const PosixKit::WipedString& received) {
    const size_t headerLength = HttpHeaderBlockLength(received.c_str(), received.size());
    const size_t largestHeader = kHttpHeaderFieldSize - 1;
    // There is no separator yet. Over 8191 bytes without one can never become a header block that
    // fits, so the request is refused now rather than read up to the cap.
    if (headerLength == 0) return received.size() > largestHeader ? Progress::kHeaderTooLarge : Progress::kIncomplete;
    if (headerLength > largestHeader) return Progress::kHeaderTooLarge;
    const PosixKit::WipedString header = received.substr(0, headerLength);
    if (get_http_GetOrPost(header.c_str()) != kHttpPost) return Progress::kComplete;
    long announced = 0;
    switch (FindContentLength(header.c_str(), &announced)) {
        case ContentLengthState::kNone:
            return Progress::kIncomplete;
        case ContentLengthState::kInvalid:
            return Progress::kBadContentLength;
        case ContentLengthState::kValid:
            break;
    }
    // For example, a 100-byte header block that announces 20 bytes, with 115 bytes received, holds
    // 15 body bytes and stays incomplete.
    return received.size() - headerLength >= static_cast<size_t>(announced) ? Progress::kComplete
                                                                            : Progress::kIncomplete;
}

}  // namespace

HttpReadEnd ReadHttpRequest(HttpConnection& connection, size_t byteCap, std::chrono::milliseconds deadline,
                            PosixKit::WipedString& request) {
    const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
    for (int reads = 1;; ++reads) {
        // Asks for at most one byte past the cap, so an oversized request shows as size > byteCap.
        // With byteCap 2047 this asks for 2048 at size 0, then 48 at size 2000.
        const size_t wanted = std::min<size_t>(kReadChunk, byteCap + 1 - std::min(byteCap, request.size()));
        const size_t before = request.size();
        request.resize(before + wanted);
        const int received = connection.Read(&request[before], static_cast<int>(wanted));
        // Shrinks the buffer back to what arrived. A failed read counts as 0 bytes, so no unfilled
        // tail stays in the request.
        request.resize(before + static_cast<size_t>(std::max(received, 0)));
        if (received <= 0) {
            std::puts("retsize<= 0 , recv end");
            return HttpReadEnd::kReadEnded;
        }
        std::printf("TotalSize = %d\n", static_cast<int>(request.size()));
        if (request.size() > byteCap) {
            std::printf("request refused: more than %zu bytes\n", byteCap);
            return HttpReadEnd::kTooLarge;
        }
        switch (CheckProgress(request)) {
            case Progress::kComplete:
                return HttpReadEnd::kComplete;
            case Progress::kHeaderTooLarge:
                std::printf("request refused: header block over %d bytes\n", kHttpHeaderFieldSize - 1);
                return HttpReadEnd::kHeaderTooLarge;
            case Progress::kBadContentLength:
                std::puts("request refused: bad Content-Length");
                return HttpReadEnd::kBadContentLength;
            case Progress::kIncomplete:
                break;
        }
        std::printf("receivcount = %d\n", reads);
        if (std::chrono::steady_clock::now() >= giveUpAt) {
            std::puts("receiv overtime ");
            std::puts("=================recv end==================\n\n");
            return HttpReadEnd::kOvertime;
        }
    }
}
