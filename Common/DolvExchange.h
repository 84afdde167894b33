// One request to a pipe-IPC service of session 0 (the token store, the attribute
// service) and the text of its reply, for the host's token and attribute commands and
// the client library's GetAttribute. Each call uses a fresh CPipeIPC and a fresh
// connection; any thread may call. Logs nothing: callers log the result.
#pragma once

#include "ParsePacket.h"
#include "VEKType.h"

#include <string>

// Sends `request` (a whole payload of DolvPayload.h) to {0, usObjID, 0} and waits up
// to 10 seconds for the reply. 0 with the reply's text (DolvPayload::ReplyText) in
// `replyText`; otherwise replyText is empty and the result is
// VekError::kPipeSendFailed when a listener of the router port belongs to a user other
// than root or us (the request would hand our data to that user), before the connect
// or on the connection made, or the failing SendMessageAndWait's result.
long ExchangeWithService(USHORT usObjID, CCommPacket& request, std::string& replyText);
