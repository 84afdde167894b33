// Splits a POST body into command name and parameters and hands the dispatcher's
// reply over as a malloc block. Only the name and lengths are logged: parameters and
// replies carry PINs and tokens.
#include "PortalContent.h"

#include "Dispatcher.h"
#include "VekNamedLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const wchar_t kUnit[] = L"PortalContent";
const wchar_t kFunction[] = L"getPortalContent";
constexpr size_t kLoggedNameBytes = 64;

// At most 64 bytes of the name, every byte outside printable ASCII (and the
// backslash) as \xHH, so a page cannot write lines or control bytes into the log.
std::wstring LoggedName(const std::string& name) {
    std::wstring shown;
    for (size_t i = 0; i < name.size() && i < kLoggedNameBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<wchar_t>(c);
        } else {
            wchar_t escaped[8];
            std::swprintf(escaped, 8, L"\\x%02X", c);
            shown += escaped;
        }
    }
    if (name.size() > kLoggedNameBytes) shown += L"...";
    return shown;
}

int Dispatch(const char* body, char** out, const char* origin) {
    const char* colon = body ? std::strchr(body, ':') : nullptr;
    if (!colon) {
        VEK_NAMED_INFO(kUnit, kFunction,
                       VekNamedLog::Wformat(L"request of %zu bytes without a command", body ? std::strlen(body) : 0));
        return 0;
    }
    const std::string name(body, colon);
    const char* parameters = colon + 1;
    const size_t parameterBytes = std::strlen(parameters);
    VEK_NAMED_INFO(kUnit, kFunction,
                   L"command [" + LoggedName(name) + VekNamedLog::Wformat(L"] parameters %zu bytes", parameterBytes));

    CSmartBuffer reply;
    InvokeDOLVClient(0, name.c_str(), parameters, static_cast<DWORD>(parameterBytes), reply, origin);
    const DWORD length = reply.GetSize();
    VEK_NAMED_INFO(kUnit, kFunction, VekNamedLog::Wformat(L"reply %u bytes", static_cast<unsigned>(length)));
    // An empty reply means the dispatcher ran out of memory writing it.
    if (length == 0) return 0;
    char* block = static_cast<char*>(std::malloc(length));
    if (!block) return 0;
    std::memcpy(block, reply.GetAddress(), length);
    *out = block;
    return static_cast<int>(length);
}

}  // namespace

int getPortalContent(const char* body, char** out, const char* origin) {
    if (!out) return 0;
    *out = nullptr;
    try {
        return Dispatch(body, out, origin);
    } catch (...) {
        return 0;
    }
}
