// Signing: PKCS#1 and PKCS#7 through the certificate dialog, PKCS#7 with the preset
// certificate and PIN, PKCS#1 by serial number and PIN.
#include "DispatchCommands.h"
#include "DispatchReplies.h"
#include "DispatchSecrets.h"
#include "ToolkitHandleUse.h"
#include "XQSA.h"

#include <string>

namespace {

// "p1sign" and "p1signstring": a failed signing replies "".
void SignP1(CommandContext& command, const char* key, int isBase64) {
    // A key that is missing or null answers "" without taking the lock.
    if (!HasKeys(command.params, {key})) {
        command.value = "";
        return;
    }
    // The text is read before the lock; an array or object here throws, which InvokeDOLVClient
    // turns into a "" reply.
    const std::string text = command.params[key].asString();
    WithHandle(command, [&](HANDLE h) {
        // Any nonzero status replies "" and drops the toolkit's error, unlike P7SignStrEx.
        if (XQSA_P1Sign(h, text.c_str(), isBase64) != 0) return Json::Value("");
        return TextOrEmptyReply(h, XQSA_GetP1SignResult);
    });
}

// The two flags hold only 0 or 1, as passed to XQSA_P7Sign.
struct P7Request {
    std::string text;
    int isDetach;
    int isIncludeCert;
};

// The keys of the PKCS#7 commands, read after all three were found present.
bool ReadP7Request(CommandContext& command, const char* key, P7Request& request) {
    if (!HasKeys(command.params, {key, "isDetach", "isIncludeCert"})) {
        command.value = "";
        return false;
    }
    request.text = command.params[key].asString();
    // Whatever asBool reads as true becomes 1, everything else 0.
    request.isDetach = command.params["isDetach"].asBool() ? 1 : 0;
    request.isIncludeCert = command.params["isIncludeCert"].asBool() ? 1 : 0;
    return true;
}

// "p7sign" and "p7signstring": a failed signing replies "".
void SignP7(CommandContext& command, const char* key, int isBase64) {
    // The fields are left unset here; they are filled only when ReadP7Request returns true, and
    // otherwise the reply "" is already set.
    P7Request request;
    if (!ReadP7Request(command, key, request)) return;
    WithHandle(command, [&](HANDLE h) {
        if (XQSA_P7Sign(h, request.text.c_str(), isBase64, request.isDetach, request.isIncludeCert) != 0)
            return Json::Value("");
        return TextOrEmptyReply(h, XQSA_GetP7SignResult);
    });
}

}  // namespace

void P1Sign(CommandContext& command) { SignP1(command, "strValueBase64", 1); }

void P1SignString(CommandContext& command) { SignP1(command, "strValue", 0); }

void P7Sign(CommandContext& command) { SignP7(command, "strValueBase64", 1); }

void P7SignString(CommandContext& command) { SignP7(command, "strValue", 0); }

// The same keys as "p7signstring", but with the text flag fixed at 0, and failures reply codes
// rather than "".
void P7SignStrEx(CommandContext& command) {
    P7Request request;
    if (!ReadP7Request(command, "strValue", request)) return;
    WithHandle(command, [&](HANDLE h) {
        const int result = XQSA_P7SignStrEx(h, request.text.c_str(), 0, request.isDetach, request.isIncludeCert);
        // A nonzero status replies the handle's last error through CodeReply.
        if (result != 0) return CodeReply(h, result);
        // The fetch follows the CodeReply rules, with kDataTooShort when the size query reports no
        // text.
        return TextOrCodeReply(h, XQSA_GetP7SignResult);
    });
}

void P1SignWithPin(CommandContext& command) {
    if (!HasKeys(command.params, {"bstrSN", "bstrPIN", "bstrOrg"})) {
        command.value = "";
        return;
    }
    const std::string serial = command.params["bstrSN"].asString();
    // The PIN goes straight into a self-wiping secret, and the row's carriesPin flag wipes the
    // parsed parameters and reply afterwards.
    const PosixKit::Secret pin = SecretParam(command.params["bstrPIN"]);
    const std::string text = command.params["bstrOrg"].asString();
    // With no handle for this origin the toolkit call still runs, with a NULL handle.
    WithAnyHandle(command, [&](HANDLE h) {
        if (XQSA_P1SignWithPin(h, serial.c_str(), pin.CStr(), text.c_str(), 1) != 0) return Json::Value("");
        return TextOrEmptyReply(h, XQSA_GetP1SignResultWithPin);
    });
}
