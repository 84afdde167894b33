// The handle's life ("initialize", "finalize"), its settings and what it reports.
#include "DispatchCommands.h"
#include "DispatchLog.h"
#include "DispatchReplies.h"
#include "ToolkitHandleUse.h"
#include "XQSA.h"

#include <cstdio>
#include <string>

namespace {

// Text reply of GetLastErrorMessage when no handle serves the request's origin.
const char kUnknownError[] = "未知错误";

}  // namespace

void Initialize(CommandContext& command) {
    // Both keys must be non-null, though only strAuxParam is read; otherwise 0 and the current
    // handle stays.
    if (!HasKeys(command.params, {"strAlgType", "strAuxParam"})) {
        command.value = 0;
        return;
    }
    const std::string keyXml = command.params["strAuxParam"].asString();
    CToolkitHandleLock lock;
    // Install is reached with whatever XQSA_Initialize returns, NULL included.
    HANDLE created = XQSA_Initialize(keyXml.c_str());
    // The replaced object, whichever origin made it, would otherwise stay loaded,
    // unreachable, with its provider.
    HANDLE replaced = g_npVekObject;
    // The replaced object is finalized only after the new one is installed, and all three steps
    // run while lock lives.
    lock.Install(created, command.origin);
    if (replaced) XQSA_Finalize(replaced);
    if (created) XQSA_SetParentWindow(created, NULL);
    // Unlike the settings, which reply 0 on success, initialize replies 1 for a handle and 0 for
    // none.
    command.value = created ? 1 : 0;
}

void SetDigestAlg(CommandContext& command) {
    if (!HasKeys(command.params, {"strDigestAlg"})) {
        command.value = 0;
        return;
    }
    const std::string digest = command.params["strDigestAlg"].asString();
    // CodeReply gives 0 on success, else the handle's last error as a signed 32-bit integer.
    WithHandle(command, [&](HANDLE h) { return CodeReply(h, XQSA_SetDigestAlg(h, digest.c_str())); });
}

void SetChooseSingleCert(CommandContext& command) {
    if (!HasKeys(command.params, {"isChoose"})) {
        command.value = 0;
        return;
    }
    // asUInt throws on a negative number or a string; the value is then narrowed to int.
    const int choose = static_cast<int>(command.params["isChoose"].asUInt());
    WithHandle(command, [&](HANDLE h) { return CodeReply(h, XQSA_SetChooseSingleCert(h, choose)); });
}

void SetForcePinDialog(CommandContext& command) {
    if (!HasKeys(command.params, {"isForcePinDialog"})) {
        command.value = 0;
        return;
    }
    const int force = static_cast<int>(command.params["isForcePinDialog"].asUInt());
    WithHandle(command, [&](HANDLE h) { return CodeReply(h, XQSA_SetForcePinDialog(h, force)); });
}

void AddFilter(CommandContext& command) {
    if (!HasKeys(command.params, {"ulType", "strValue"})) {
        command.value = 0;
        return;
    }
    const unsigned long type = command.params["ulType"].asUInt();
    const std::string filter = command.params["strValue"].asString();
    WithHandle(command, [&](HANDLE h) { return CodeReply(h, XQSA_AddFilter(h, type, filter.c_str())); });
}

void ClearFilter(CommandContext& command) {
    WithHandle(command, [](HANDLE h) { return CodeReply(h, XQSA_ClearFilter(h)); });
}

void Finalize(CommandContext& command) {
    CToolkitHandleLock lock;
    // 0 is the reply both when no handle serves the origin and when finalizing succeeds.
    command.value = 0;
    HANDLE h = lock.HandleFor(command.origin);
    if (!h) return;
    const int result = XQSA_Finalize(h);
    if (result == 0) {
        // Only a successful finalize clears the global handle; the handle came from HandleFor,
        // bound to the request's origin.
        g_npVekObject = NULL;
        return;
    }
    // A refused finalize leaves the object in use.
    command.value = CodeReply(h, result);
}

void GetSignVersion(CommandContext& command) {
    // An empty version replies the code kDataTooShort rather than the empty text.
    WithHandle(command, [](HANDLE h) { return TextOrCodeReply(h, XQSA_GetSignVersion); });
}

void GetSignCert(CommandContext& command) {
    // Any failure, or a reported length below 1, replies the empty text with no code.
    WithHandle(command, [](HANDLE h) { return TextOrEmptyReply(h, XQSA_GetSignCert); });
}

void GetLastErrorText(CommandContext& command) {
    WithAnyHandle(command, [](HANDLE h) {
        char text[128];
        // The signed code is printed unsigned: -1 becomes "4294967295", and it goes out as text,
        // not a number.
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(XQSA_GetLastError(h)));
        return Json::Value(text);
    });
}

void GetLastErrorMessage(CommandContext& command) {
    DISPATCHER_INFO(L"getlasterrormessage BEGIN ...");
    CToolkitHandleLock lock;
    HANDLE h = lock.HandleFor(command.origin);
    // No handle for the origin: the reply is text, not a code as in the other reporting commands.
    if (!h) {
        DISPATCHER_INFO(L"getlasterrormessage BEGIN [NULL == Object]");
        command.value = kUnknownError;
        return;
    }
    command.value = TextOrCodeReply(h, XQSA_GetLastErrorMessage);
}

void GetSignCertType(CommandContext& command) {
    WithHandle(command, [](HANDLE h) { return TextOrCodeReply(h, XQSA_GetSignCertType); });
}

void GetSignHash(CommandContext& command) {
    WithHandle(command, [](HANDLE h) { return TextOrCodeReply(h, XQSA_GetDigestAlg); });
}

void CallQueueEnable(CommandContext& command) {
    if (!HasKeys(command.params, {"bCallQueueEnable", "bHeadInfoEnable"})) {
        command.value = 0;
        return;
    }
    // asBool counts any nonzero number as true and throws on a string.
    const int enable = command.params["bCallQueueEnable"].asBool() ? 1 : 0;
    const int headInfo = command.params["bHeadInfoEnable"].asBool() ? 1 : 0;
    WithHandle(command, [&](HANDLE h) { return CodeReply(h, XQSA_CallQueueEnable(h, enable, headInfo)); });
}

void CallQueueClear(CommandContext& command) {
    WithHandle(command, [](HANDLE h) { return CodeReply(h, XQSA_CallQueueClear(h)); });
}

void CallQueueGet(CommandContext& command) {
    // Same rules as GetSignVersion: kDataTooShort when empty, else the last error on failure.
    WithHandle(command, [](HANDLE h) { return TextOrCodeReply(h, XQSA_CallQueueGet); });
}
