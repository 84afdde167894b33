/*
 * Fetches text from toolkit getters in two calls: a size query with a null buffer, then a fetch
 * into a zeroed buffer of that size, stopping at the first failing code.
 */
#include "ToolkitCalls.h"

#include <functional>
#include <vector>

namespace vektest {

namespace {

Fetched fetchWith(const std::function<int(char*, int*)>& call) {
    Fetched result;
    int size = 0;
    result.code = call(nullptr, &size);
    if (result.code != 0) return result;
    // At least one byte, so an empty answer still leaves a NUL for assign to stop at.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\0');
    int length = size;
    result.code = call(buffer.data(), &length);
    if (result.code != 0) return result;
    result.text.assign(buffer.data());
    return result;
}

}  // namespace

Fetched fetchText(HANDLE handle, TextGetter getter) {
    return fetchWith([&](char* out, int* len) { return getter(handle, out, len); });
}

Fetched fetchCertList(HANDLE handle, const char* separatorCert, const char* separatorItem) {
    return fetchWith(
        [&](char* out, int* len) { return XQSA_GetCertList(handle, separatorCert, separatorItem, out, len); });
}

Fetched Toolkit::certType() const { return fetchText(handle_, XQSA_GetSignCertType); }

}  // namespace vektest
