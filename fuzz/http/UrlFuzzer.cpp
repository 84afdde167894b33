// A URL that parses, put back together from its parts, parses to the same parts.
#include "VekUrl.h"

#include <cstdlib>
#include <string>

namespace {

// The port is always written out and the user part only when a user or password exists, so the
// parts come back whatever the original spelling.
std::string rebuild(const CUrl& url) {
    std::string text = std::string(url.GetSchemeName()) + "://";
    const std::string user = url.GetUserName(), password = url.GetPassword();
    // A password without a user still gives ":password@", so an empty user name is kept.
    if (!user.empty() || !password.empty()) text += user + (password.empty() ? "" : ":" + password) + "@";
    text += std::string(url.GetHostName()) + ":" + std::to_string(url.GetPortNumber());
    return text + url.GetUrlPath() + url.GetExtraInfo();
}

void expectSame(const char* a, const char* b) {
    if (std::string(a) != b) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CUrl first;
    if (!first.CrackUrl(text.c_str())) return 0;
    CUrl second;
    // A URL rebuilt from parts that parsed must itself parse.
    if (!second.CrackUrl(rebuild(first).c_str())) abort();
    // The scheme and port are compared as values, every other part as text.
    if (first.GetScheme() != second.GetScheme() || first.GetPortNumber() != second.GetPortNumber()) abort();
    expectSame(first.GetSchemeName(), second.GetSchemeName());
    expectSame(first.GetHostName(), second.GetHostName());
    expectSame(first.GetUserName(), second.GetUserName());
    expectSame(first.GetPassword(), second.GetPassword());
    expectSame(first.GetUrlPath(), second.GetUrlPath());
    expectSame(first.GetExtraInfo(), second.GetExtraInfo());
    return 0;
}
