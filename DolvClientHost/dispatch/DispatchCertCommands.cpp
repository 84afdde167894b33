// Certificates and PINs named by serial number: listing, presence, the preset
// certificate and PIN for "p7signstrex", PIN change. None tests the handle: a missing
// one reaches the toolkit, which refuses it.
#include "DispatchCommands.h"
#include "DispatchReplies.h"
#include "DispatchSecrets.h"
#include "ToolkitHandleUse.h"
#include "XQSA.h"

#include <string>

namespace {

// Separators of the fixed list command; GetCertLists takes both from the request instead, and the
// library's own export uses a bare line feed.
const char kCertSeparator[] = "\r\n";
const char kCertItemSeparator[] = " ";

// XQSA_SetCert and XQSA_SetPinCode return 1 on success. Anything else is a failure:
// its last error when the toolkit kept one, else the returned code itself, never 0.
Json::Value PresetReply(HANDLE h, int result) {
    if (result == 1) return Json::Value(0);
    // Failure reply: e.g. result -1 with last error 5 replies 5; the toolkit's code wins whenever
    // it kept one.
    const int lastError = XQSA_GetLastError(h);
    return Json::Value(lastError != 0 ? lastError : result);
}

}  // namespace

void ChangePinCode(CommandContext& command) {
    // A missing or null key replies 0 without reaching the toolkit.
    if (!HasKeys(command.params, {"strCertSn", "lPinCodeType", "strCurPinCode", "strNewPinCode"})) {
        command.value = 0;
        return;
    }
    const std::string serial = command.params["strCertSn"].asString();
    // asUInt throws on a negative number or a string, which InvokeDOLVClient catches.
    const long pinType = static_cast<long>(command.params["lPinCodeType"].asUInt());
    const PosixKit::Secret currentPin = SecretParam(command.params["strCurPinCode"]);
    const PosixKit::Secret newPin = SecretParam(command.params["strNewPinCode"]);
    WithAnyHandle(command, [&](HANDLE h) {
        // The toolkit's result goes out as it is, not mapped to the last error as the handle
        // settings are.
        return Json::Value(XQSA_ChangePinCode(h, serial.c_str(), pinType, currentPin.CStr(), newPin.CStr()));
    });
}

void GetCertLists(CommandContext& command) {
    if (!HasKeys(command.params, {"pSeparatorCert", "pSeparatorCertItem"})) {
        command.value = 0;
        return;
    }
    const std::string separatorCert = command.params["pSeparatorCert"].asString();
    const std::string separatorItem = command.params["pSeparatorCertItem"].asString();
    // Both separators go to the toolkit byte for byte as the request gave them, empty ones
    // included.
    WithAnyHandle(command, [&](HANDLE h) { return ListReply(h, separatorCert.c_str(), separatorItem.c_str()); });
}

void GetCertList(CommandContext& command) {
    // Same list as GetCertLists, with CRLF between certificates and a space inside each.
    WithAnyHandle(command, [](HANDLE h) { return ListReply(h, kCertSeparator, kCertItemSeparator); });
}

void SetCert(CommandContext& command) {
    if (!HasKeys(command.params, {"serialnum"})) {
        command.value = 0;
        return;
    }
    const std::string serial = command.params["serialnum"].asString();
    // PresetReply turns the toolkit's success value 1 into the reply 0.
    WithAnyHandle(command, [&](HANDLE h) { return PresetReply(h, XQSA_SetCert(h, serial.c_str())); });
}

void CheckCertIsExist(CommandContext& command) {
    if (!HasKeys(command.params, {"serialnum"})) {
        command.value = 0;
        return;
    }
    const std::string serial = command.params["serialnum"].asString();
    WithAnyHandle(command, [&](HANDLE h) {
        // Stays -1 unless the toolkit writes it; a successful check replies whatever it holds,
        // while a failure replies the last error, or "" when there is none.
        int exists = -1;
        if (XQSA_CheckCertIsExist(h, serial.c_str(), &exists) == 0) return Json::Value(exists);
        const int lastError = XQSA_GetLastError(h);
        return lastError != 0 ? Json::Value(lastError) : Json::Value("");
    });
}

void SetPinCode(CommandContext& command) {
    if (!HasKeys(command.params, {"pincode"})) {
        command.value = 0;
        return;
    }
    const PosixKit::Secret pin = SecretParam(command.params["pincode"]);
    WithAnyHandle(command, [&](HANDLE h) { return PresetReply(h, XQSA_SetPinCode(h, pin.CStr())); });
}
