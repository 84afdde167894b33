// The session-token and attribute commands: they leave the process (token service,
// token store, attribute service) and so never take the dispatcher's lock.
#include "DispatchCommands.h"
#include "DispatchLog.h"
#include "SessionRequests.h"

#include <string>

void GetSessionToken(CommandContext& command) {
    if (!HasKeys(command.params, {"strGatewayAddress"})) {
        command.value = "";
        return;
    }
    // Any other type is asked for as the empty address, without an exception.
    const Json::Value& address = command.params["strGatewayAddress"];
    command.value = RequestSessionToken(address.isString() ? address.asString() : std::string());
}

void GetAttribute(CommandContext& command) {
    if (!HasKeys(command.params, {"strGatewayAddress", "strAppFlag", "strAttributeName"})) {
        command.value = "";
        return;
    }
    const std::string address = command.params["strGatewayAddress"].asString();
    const std::string appFlag = command.params["strAppFlag"].asString();
    const std::string name = command.params["strAttributeName"].asString();
    command.value = RequestAttribute(address, appFlag, name);
}

void SetSessionToken(CommandContext& command) {
    DISPATCHER_INFO(L"setsessiontoken");
    command.value = "";
    if (!HasKeys(command.params, {"strGatewayAddress", "strToken"})) return;
    const std::string address = command.params["strGatewayAddress"].asString();
    const std::string token = command.params["strToken"].asString();
    StoreSessionToken(address, token);
}
