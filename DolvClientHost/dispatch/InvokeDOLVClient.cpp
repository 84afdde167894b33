// Runs one command: the name is looked up in the command table, the parameters parsed
// as JSON, the reply written as the styled {"value": ...} object.
#include "DispatchCommands.h"
#include "DispatchSecrets.h"
#include "Dispatcher.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Below the dispatcher, a PIN command with the software key reaches about 16 KiB deep
// (toolkit, provider, OpenSSL); other providers are given four times that.
constexpr size_t kCommandStackBytes = 64 * 1024;

// Only ASCII capitals fold: a page's other bytes are compared as sent.
std::string LowerAscii(const char* name) {
    std::string lowered = name ? name : "";
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// A command's JSON and reply text: when the command carried a PIN, their strings are
// wiped before they go, however the run ends.
struct PinCommandWipe {
    const bool& carriesPin;
    Json::Value& params;
    Json::Value& value;
    Json::Value& reply;
    std::string& text;

    ~PinCommandWipe() {
        if (!carriesPin) return;
        WipeStrings(params);
        WipeStrings(value);
        WipeStrings(reply);
        PosixKit::Wipe(&text[0], text.size());
    }
};

}  // namespace

DWORD InvokeDOLVClient(DWORD dwPID, const char* pszOperator, const char* pInputBuffer, DWORD dwInputSize,
                       CSmartBuffer& smOutBuffer, const char* origin) {
    bool carriesPin = false;
    try {
        Json::Value value;
        Json::Value params;
        Json::Value reply(Json::objectValue);
        std::string text;
        const PinCommandWipe wipe{carriesPin, params, value, reply, text};
        try {
            const std::string name = LowerAscii(pszOperator);
            const CommandRow* row = FindCommand(name);
            carriesPin = row && row->carriesPin;
            Json::Reader reader;
            // Parsed where it lies: the overload taking a string copies the text twice,
            // into blocks freed unwiped.
            if (pInputBuffer) reader.parse(pInputBuffer, pInputBuffer + std::strlen(pInputBuffer), params, true);
            // A root that is no object holds no keys; the presence test of the JSON
            // library would throw on it.
            if (!params.isObject()) {
                if (carriesPin) WipeStrings(params);
                params = Json::Value();
            }
            if (row) {
                CommandContext command{params, pInputBuffer, value, origin};
                row->handler(command);
            }
        } catch (...) {
            std::fputs("VekObject error ...\n", stdout);
            std::fflush(stdout);
        }
        reply["value"] = value.isNull() ? Json::Value("") : value;
        text = Json::StyledWriter().write(reply);
        smOutBuffer.AppendBuffer(text.data(), static_cast<DWORD>(text.size()));
    } catch (...) {
        // Out of memory while writing the reply: the buffer stays as it was.
    }
    if (carriesPin) PosixKit::WipeStack(kCommandStackBytes);
    return 0;
}
