// Runs one command: the name is looked up in the command table, the parameters parsed
// as JSON, the reply written as the styled {"value": ...} object.
#include "DispatchCommands.h"
#include "Dispatcher.h"

#include <cstdio>
#include <string>

namespace {

// Only ASCII capitals fold: a page's other bytes are compared as sent.
std::string LowerAscii(const char* name) {
    std::string lowered = name ? name : "";
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

}  // namespace

DWORD InvokeDOLVClient(DWORD dwPID, const char* pszOperator, const char* pInputBuffer, DWORD dwInputSize,
                       CSmartBuffer& smOutBuffer, const char* origin) {
    try {
        Json::Value value;
        try {
            const std::string name = LowerAscii(pszOperator);
            Json::Reader reader;
            Json::Value params;
            if (pInputBuffer) reader.parse(pInputBuffer, params, true);
            // A root that is no object holds no keys; the presence test of the JSON
            // library would throw on it.
            if (!params.isObject()) params = Json::Value();
            if (const CommandRow* row = FindCommand(name)) {
                CommandContext command{params, pInputBuffer, value, origin};
                row->handler(command);
            }
        } catch (...) {
            std::fputs("VekObject error ...\n", stdout);
            std::fflush(stdout);
        }
        Json::Value reply(Json::objectValue);
        reply["value"] = value.isNull() ? Json::Value("") : value;
        const std::string text = Json::StyledWriter().write(reply);
        smOutBuffer.AppendBuffer(text.data(), static_cast<DWORD>(text.size()));
    } catch (...) {
        // Out of memory while writing the reply: the buffer stays as it was.
    }
    return 0;
}
