#include "DispatchReplies.h"

#include "VekErrorCodes.h"
#include "XQSA.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// A getter bound to its handle and arguments: a NULL buffer asks for the length.
using ResultFetch = std::function<int(char* buffer, int* length)>;

ResultFetch Bind(HANDLE h, ResultGetter getter) {
    return [h, getter](char* buffer, int* length) { return getter(h, buffer, length); };
}

struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
};

// Codes go out as signed 32-bit integers.
Json::Value Code(int code) { return Json::Value(static_cast<Json::Int>(code)); }
Json::Value Code(ULONG code) { return Code(static_cast<int>(code)); }

int LastErrorAfter(HANDLE h, int result) { return result == 0 ? 0 : XQSA_GetLastError(h); }

enum class Fetched { kText, kFailed, kNoMemory };

// The second call of the convention into a zeroed buffer of `size` bytes, handing
// the getter `length`. Zeroed pages come from calloc without touching them, so a
// large reported length costs nothing until the getter writes.
Fetched FetchInto(const ResultFetch& fetch, size_t size, int length, std::string& text) {
    std::unique_ptr<char, FreeBlock> buffer(static_cast<char*>(std::calloc(size, 1)));
    if (!buffer) return Fetched::kNoMemory;
    if (fetch(buffer.get(), &length) != 0) return Fetched::kFailed;
    text.assign(buffer.get(), strnlen(buffer.get(), size));
    return Fetched::kText;
}

// The code a failed fetch replies.
int FailureCode(HANDLE h, Fetched fetched) {
    return fetched == Fetched::kNoMemory ? static_cast<int>(VekError::kBufferTooSmall) : XQSA_GetLastError(h);
}

// The buffer of a text fetch holds the reported length and a terminator.
size_t TextBufferSize(int length) { return static_cast<size_t>(length) + 1; }

}  // namespace

Json::Value CodeReply(HANDLE h, int result) { return Code(LastErrorAfter(h, result)); }

Json::Value TextOrCodeReply(HANDLE h, ResultGetter getter) {
    const ResultFetch fetch = Bind(h, getter);
    int length = 0;
    int code = LastErrorAfter(h, fetch(nullptr, &length));
    if (length < 1) return Code(VekError::kDataTooShort);
    std::string text;
    const Fetched fetched = FetchInto(fetch, TextBufferSize(length), length, text);
    if (fetched != Fetched::kText) code = FailureCode(h, fetched);
    if (code != 0) return Code(code);
    return Json::Value(text);
}

Json::Value TextOrEmptyReply(HANDLE h, ResultGetter getter) {
    const ResultFetch fetch = Bind(h, getter);
    int length = 0;
    if (fetch(nullptr, &length) != 0 || length < 1) return Json::Value("");
    std::string text;
    if (FetchInto(fetch, TextBufferSize(length), length, text) != Fetched::kText) return Json::Value("");
    return Json::Value(text);
}

Json::Value ListReply(HANDLE h, const char* separatorCert, const char* separatorItem) {
    const ResultFetch fetch = [&](char* buffer, int* length) {
        return XQSA_GetCertList(h, separatorCert, separatorItem, buffer, length);
    };
    int length = 0;
    int code = LastErrorAfter(h, fetch(nullptr, &length));
    std::string text;
    if (length > 0) {
        // The list getter zero-fills the caller's whole buffer: no room for a terminator is added.
        const Fetched fetched = FetchInto(fetch, static_cast<size_t>(length), length, text);
        if (fetched != Fetched::kText) code = FailureCode(h, fetched);
    }
    if (code != 0) return Code(code);
    return Json::Value(text);
}
