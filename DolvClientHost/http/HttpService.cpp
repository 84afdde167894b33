#include "HttpService.h"

#include "HttpRequestReader.h"
#include "HttpRequestText.h"
#include "HttpResponse.h"
#include "PosixKit/Secret.h"

#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char* block) const { std::free(block); }
};
using MallocBlock = std::unique_ptr<char, FreeDeleter>;

// The body's copy: wiped before it is freed, as it may carry a PIN.
struct WipeAndFree {
    size_t size;
    void operator()(char* block) const {
        PosixKit::Wipe(block, size);
        std::free(block);
    }
};

// A POST's reply, framed, or nothing: no body, a body shorter than announced, or a
// command layer that has nothing to say. Of a longer body only the announced bytes count.
bool AnswerPost(HttpConnection& connection, const char* header, char* body, int bodyLength) {
    long announced = 0;
    switch (FindContentLength(header, &announced)) {
        case ContentLengthState::kInvalid:
            return false;
        case ContentLengthState::kValid:
            if (bodyLength < announced) return false;
            body[announced] = '\0';
            break;
        case ContentLengthState::kNone:
            break;
    }
    if (body[0] == '\0') return false;
    std::string origin;
    const bool hasOrigin = FindOrigin(header, &origin);
    char* framed = nullptr;
    const int framedLength = make_http_content_post(body, &framed, hasOrigin ? origin.c_str() : nullptr);
    if (framedLength <= 0) return false;
    const MallocBlock reply(framed);
    return WriteAllTo(connection, reply.get(), static_cast<size_t>(framedLength));
}

bool AnswerHttpRequest(HttpConnection& connection, PosixKit::WipedString request) {
    char header[kHttpHeaderFieldSize] = {};
    int headerLength = 0;
    char* bodyText = nullptr;
    int bodyLength = 0;
    const int split = get_http_Content(request.data(), static_cast<int>(request.size()), header, &headerLength,
                                       &bodyText, &bodyLength);
    const std::unique_ptr<char, WipeAndFree> body(bodyText, WipeAndFree{static_cast<size_t>(bodyLength)});
    PosixKit::WipedString().swap(request);  // a body of up to 1 MiB that the command's run no longer needs
    switch (get_http_GetOrPost(header)) {
        case kHttpOptions:
            return WriteAllTo(connection, kHttpPreflightAnswer, kHttpPreflightAnswerLength);
        case kHttpPost:
            return split == 0 && AnswerPost(connection, header, body.get(), bodyLength);
        default:
            return false;
    }
}

}  // namespace

bool ServeHttpConnection(HttpConnection& connection) {
    PosixKit::WipedString request;
    const HttpReadEnd end = ReadHttpRequest(connection, kMaxHttpRequestBytes, kHttpRequestDeadline, request);
    if (end != HttpReadEnd::kComplete && end != HttpReadEnd::kReadEnded) return false;
    return AnswerHttpRequest(connection, std::move(request));
}
