// The dispatcher's three commands that reach outside the per-user service: the gateway
// session token (from the local token service on 127.0.0.1:9801, else from the host's
// token store, object 6115) and an attribute of the attribute service (object 6116).
// The command has read its values; these functions do the rest and give the reply's
// text. A failed exchange is logged as the dispatcher's ERROR line and gives "". Tokens
// and attribute values are never logged, only their length. Each call builds its own
// socket, pipe-IPC object and buffers, so connection threads may call at the same time.
#pragma once

#include <string>

// "getsessiontoken": the token service's answer unless it has none ("NOTOKEN" exactly)
// or cannot be asked; then the store's token, "" when it has none.
std::string RequestSessionToken(const std::string& gatewayAddress);

// "setsessiontoken": stores the token in the token store (the command's own INFO line
// comes before it reads its keys). The command replies "" whatever happened.
void StoreSessionToken(const std::string& gatewayAddress, const std::string& token);

// "getattribute": the attribute service's value, "" when it has none.
std::string RequestAttribute(const std::string& gatewayAddress, const std::string& appFlag,
                             const std::string& attributeName);
