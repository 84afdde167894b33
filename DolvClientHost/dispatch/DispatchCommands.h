// The dispatcher's command table and what its handlers share. A handler gets the
// parsed parameters (a JSON object, or null when the text held none) and sets the
// reply's value; a value it leaves null replies "". Handlers may throw (a value the
// JSON library refuses to convert): InvokeDOLVClient catches it.
#pragma once

#include <json/json.h>

#include <initializer_list>
#include <string>

struct CommandContext {
    const Json::Value& params;
    const char* paramText;  // the parameters as received; NULL when there were none
    Json::Value& value;
    const char* origin;  // the request's Origin header; NULL when it had none
};

using CommandHandler = void (*)(CommandContext& command);

struct CommandRow {
    const char* name;
    CommandHandler handler;
    // Its parameters hold a PIN: the parsed parameters, the reply and the stack the
    // command ran on are wiped once it has run.
    bool carriesPin = false;
};

// The row whose name equals `name` byte for byte (the first in table order), or NULL.
const CommandRow* FindCommand(const std::string& name);

// True when every key is a member of `params` that is not null.
bool HasKeys(const Json::Value& params, std::initializer_list<const char*> keys);

// Replies of commands that run nothing (DispatchStubCommands.cpp).
void ReplyZero(CommandContext& command);
void ReplyEmpty(CommandContext& command);
void ReplyClientVersion(CommandContext& command);
void ReplyProtocolVersion(CommandContext& command);
void ReplyFinger(CommandContext& command);

// The handle, its settings and what it reports (DispatchHandleCommands.cpp).
void Initialize(CommandContext& command);
void SetDigestAlg(CommandContext& command);
void SetChooseSingleCert(CommandContext& command);
void SetForcePinDialog(CommandContext& command);
void AddFilter(CommandContext& command);
void ClearFilter(CommandContext& command);
void Finalize(CommandContext& command);
void GetSignVersion(CommandContext& command);
void GetSignCert(CommandContext& command);
void GetLastErrorText(CommandContext& command);
void GetLastErrorMessage(CommandContext& command);
void GetSignCertType(CommandContext& command);
void GetSignHash(CommandContext& command);
void CallQueueEnable(CommandContext& command);
void CallQueueClear(CommandContext& command);
void CallQueueGet(CommandContext& command);

// Signing (DispatchSigningCommands.cpp).
void P1Sign(CommandContext& command);
void P1SignString(CommandContext& command);
void P7Sign(CommandContext& command);
void P7SignString(CommandContext& command);
void P7SignStrEx(CommandContext& command);
void P1SignWithPin(CommandContext& command);

// Certificates and PINs by serial number (DispatchCertCommands.cpp).
void ChangePinCode(CommandContext& command);
void GetCertLists(CommandContext& command);
void GetCertList(CommandContext& command);
void SetCert(CommandContext& command);
void CheckCertIsExist(CommandContext& command);
void SetPinCode(CommandContext& command);

// Requests that leave the process (DispatchSessionCommands.cpp).
void GetSessionToken(CommandContext& command);
void GetAttribute(CommandContext& command);
void SetSessionToken(CommandContext& command);

// The update policy file (DispatchPolicyCommand.cpp).
void SetDolvDownloadPolicy(CommandContext& command);
