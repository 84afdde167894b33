/*
 * Implements the device manager interface over file-based devices. Every public call runs inside
 * guardedCall with a journal name and a lazily built argument string. The working calls then take
 * mutex_ and look certificates up in a catalog rebuilt from the store root and keys_, which
 * AddKeyEx fills. PIN operations and signing find a certificate by serial or by identity and
 * record its device in lastDevice_, which GetPinRetryTimes reads. Signing gets a PIN, checks it,
 * confirms the key matches the certificate, and returns either a raw PKCS#1 signature or PKCS#7
 * SignedData built around it.
 */
#include "DeviceManager.h"

#include "CallGuard.h"
#include "CertFilter.h"
#include "Codes.h"
#include "DevicePins.h"
#include "PinPrompt.h"
#include "PosixKit/Utf8.h"
#include "ProviderState.h"
#include "Settings.h"
#include "SignedData.h"
#include "Signer.h"
#include "Trace.h"
#include "WideText.h"

#include <cstdlib>
#include <ctime>

namespace softkey {

namespace {

// Builds the journal's argument text; with no certificate the serial reads "-", so a null cert
// with length 0 gives "serial=-, hash=..., length=0".
std::string signArguments(const VEK_CERT_INFO* cert, VEK_HASH_ALG hashAlg, DWORD length) {
    return "serial=" + (cert ? toUtf8(cert->SerialNumber) : std::string("-")) +
           ", hash=" + toUtf8(StrHashAlg(hashAlg)) + ", length=" + std::to_string(length);
}

// Decides which hashes a key may sign with. SM2 keys take only SM3, and RSA keys take any hash
// that digestNid maps to a nonzero id. Any other algorithm is refused, and signWith turns that
// into kInvalidMechanism.
bool hashAllowed(int asymmAlg, VEK_HASH_ALG hashAlg) {
    if (asymmAlg == kAsymmSm2) return hashAlg == VEK_HASH_ALG_SM3;
    return asymmAlg == kAsymmRsa && digestNid(hashAlg) != 0;
}

// Gives the journal name for a PIN call, so each operation type is journaled under its own name;
// unknown types fall back to the method's own name.
const char* pinOperationName(VEK_PIN_CODE_OPER_TYPE operType) {
    switch (operType) {
        case VEK_PIN_CODE_OPER_TYPE_LOGIN:
            return "Login";
        case VEK_PIN_CODE_OPER_TYPE_LOGOUT:
            return "Logout";
        case VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN:
            return "ChangePin";
        case VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO:
            return "PinInfo";
        default:
            return "KeyPinCodeHandleByCertSN";
    }
}

}  // namespace

ULONG DeviceManager::EnablePinStatusCheck(BOOL bEnable) {
    // The software key has no PIN status to watch; the call is only journaled.
    return guardedCall(
        "EnablePinStatusCheck", "EnablePinStatusCheck", [&] { return std::to_string(bEnable); },
        [&](bool) { return kOk; });
}

ULONG DeviceManager::Initialize(IVEKUsbKeyClass* pUsbKeyClass) {
    // Devices are files, so the manager needs none of the binding's other objects.
    return guardedCall("Initialize", "Initialize", noArguments,
                       [&](bool) { return pUsbKeyClass ? kOk : kInvalidParameter; });
}

ULONG DeviceManager::AddKeyEx(ISmartList<tag_VEK_KEY_INFO_EX>* pKeyList, BOOL bReplace) {
    // The count is read before guardedCall so the argument text can show it; a null list counts as
    // 0 keys.
    const LONG count = pKeyList ? pKeyList->GetCount() : 0;
    return guardedCall(
        "AddKeyEx", "AddKeyEx", [&] { return "keys=" + std::to_string(count); },
        [&](bool) {
            if (!pKeyList) return kInvalidParameter;
            std::lock_guard<std::mutex> lock(mutex_);
            // Without bReplace, new keys are appended to the existing list, and keys already
            // present are added again.
            if (bReplace) keys_.clear();
            // GetItem keeps the product identifier, which the list's GetData would drop.
            for (LONG i = 0; i < count; ++i) keys_.push_back(pKeyList->GetItem(static_cast<int>(i)));
            return kOk;
        });
}

ULONG DeviceManager::GetCertList(ISmartList<tag_VEK_CERT_FILTER_ITEM>* pFilterList,
                                 ISmartList<tag_VEK_CERT_INFO>* pCertList) {
    // Filters are copied from the caller's list before mutex_ is taken; a null filter list means
    // no filters.
    return guardedCall("GetCertList", "GetCertList", noArguments, [&](bool emptyResult) {
        if (!pCertList) return kInvalidParameter;
        std::vector<VEK_CERT_FILTER_ITEM> filters;
        const LONG filterCount = pFilterList ? pFilterList->GetCount() : 0;
        for (LONG i = 0; i < filterCount; ++i) filters.push_back(pFilterList->GetItem(static_cast<int>(i)));
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string root = storeRoot();
        // Links and files anyone could plant there are not to be trusted, nor traced into.
        if (!TokenStore(root).refusal().empty()) return kFileReadFailed;
        const time_t now = time(nullptr);
        int listed = 0;
        // When emptyResult is set, the catalog is not read, and the trace still records count=0.
        if (!emptyResult) {
            for (const CatalogEntry& entry : buildCatalog(providerState().store, root, keys_)) {
                VEK_CERT_INFO record;
                fillCertRecord(entry, record);
                if (!matchesAllFilters(record, filters, now)) continue;
                pCertList->AddItem(record);
                ++listed;
            }
        }
        // The trace is written only after the listing succeeds; filters are described even when
        // none matched.
        appendTrace(root, "list", "count=" + std::to_string(listed) + " filters=" + describeFilters(filters));
        return kOk;
    });
}

ULONG DeviceManager::KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE operType, LPCSTR lpszCertSN,
                                              VEK_PIN_CODE_TYPE pinType, LPCSTR lpszCurrentPin, LPCSTR lpszNewPin,
                                              VEK_PIN_INFO* pPinInfo) {
    const auto arguments = [&] {
        return "op=" + std::to_string(static_cast<int>(operType)) + ", serial=" + (lpszCertSN ? lpszCertSN : "") +
               ", pintype=" + std::to_string(static_cast<int>(pinType));
    };
    return guardedCall("KeyPinCodeHandleByCertSN", pinOperationName(operType), arguments, [&](bool) {
        const std::string serial = lpszCertSN ? lpszCertSN : "";
        // A configured fault for this method applies to every operation type. Unless it asks for
        // an empty result, it returns its code before the lock is taken or the catalog is read.
        const Fault generic = currentUiConfig()->faultFor("KeyPinCodeHandleByCertSN");
        if (generic.active && !generic.emptyResult) return generic.code;
        std::lock_guard<std::mutex> lock(mutex_);
        return pinOperation(operType, serial, pinType, lpszCurrentPin, lpszNewPin, pPinInfo);
    });
}

// The catalog is rebuilt on every call and reads keys_ without locking, so callers must already
// hold mutex_; pinOperation and signWith do.
std::vector<CatalogEntry> DeviceManager::catalog() const {
    return buildCatalog(providerState().store, storeRoot(), keys_);
}

ULONG DeviceManager::pinOperation(VEK_PIN_CODE_OPER_TYPE operType, const std::string& serial, VEK_PIN_CODE_TYPE pinType,
                                  LPCSTR currentPin, LPCSTR newPin, VEK_PIN_INFO* info) {
    // An empty serial, including a null one from the caller, is rejected before the catalog is
    // built.
    if (serial.empty()) return kInvalidParameter;
    if (pinType != VEK_PIN_CODE_TYPE_USER && pinType != VEK_PIN_CODE_TYPE_ADMIN) return kInvalidParameter;
    const bool admin = pinType == VEK_PIN_CODE_TYPE_ADMIN;
    CatalogEntry entry;
    if (!findBySerial(catalog(), serial, entry)) return kCertNotFound;
    // The device is recorded even if the operation then fails, so GetPinRetryTimes reports on the
    // last device addressed, not the last one that succeeded.
    lastDevice_ = entry.device;
    touchedDevice_ = true;
    const Device& device = entry.device;
    switch (operType) {
        case VEK_PIN_CODE_OPER_TYPE_LOGIN: {
            if (!currentPin) return kInvalidParameter;
            const Secret pin(currentPin);
            const ULONG code = admin ? verifyAdminPin(device, pin)
                                     : verifyUserPin(device, &entry.entry, pin, nullptr, &providerState().pins);
            // Only a user PIN that verified is kept as a login; admin logins leave logins_
            // untouched.
            if (code == kOk && !admin) logins_[device.dir()] = pin;
            return code;
        }
        case VEK_PIN_CODE_OPER_TYPE_LOGOUT:
            // Logging out erases this manager's user login only. The PIN kept by SetPinCode stays,
            // so pinFor can still find one.
            if (!admin) logins_.erase(device.dir());
            return kOk;
        case VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN: {
            if (!currentPin || !newPin) return kInvalidParameter;
            const Secret current(currentPin);
            const Secret next(newPin);
            // The ui.conf value "fail.ChangePinWrite" is read here but passed only to
            // changeUserPin.
            const int failingWrite = std::atoi(currentUiConfig()->get("fail.ChangePinWrite").c_str());
            const ULONG code =
                admin ? changeAdminPin(device, current, next) : changeUserPin(device, current, next, failingWrite);
            // Whatever the change came to, nothing the old PIN proved is kept.
            providerState().pins.forget(device.dir());
            // Admin changes stop here because logins_ and keptPins_ hold user PINs only.
            if (admin) return code;
            if (code == kOk) {
                // Only entries that already exist are updated to the new PIN, so a device with no
                // login and no kept PIN stays unknown. After a failed change both maps keep the
                // old PIN.
                for (auto* pins : {&logins_, &keptPins_}) {
                    auto known = pins->find(device.dir());
                    if (known != pins->end()) known->second = next;
                }
            }
            return code;
        }
        case VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO: {
            if (!info) return kInvalidParameter;
            const int remaining = remainingRetries(device, admin);
            // A negative count means the retry state could not be read.
            if (remaining < 0) return kFileReadFailed;
            info->PinCodeType = pinType;
            // Configured lengths and counts are narrowed to USHORT to fit the PIN info structure.
            info->PinMaxLen = static_cast<USHORT>(device.config().pinMaxLength);
            info->PinMinLen = static_cast<USHORT>(device.config().pinMinLength);
            info->MaxRetryCount = static_cast<USHORT>(device.config().maxRetries);
            info->RemainRetryCount = static_cast<USHORT>(remaining);
            return kOk;
        }
        default:
            return kInvalidParameter;
    }
}

ULONG DeviceManager::pinFor(const CatalogEntry& entry, Secret& pin) {
    if (!forcePinDialog_) {
        // Kept PINs are searched before logins, so a PIN set by SetPinCode wins over one from
        // LOGIN for the same device directory.
        for (const auto* pins : {&keptPins_, &logins_}) {
            auto known = pins->find(entry.device.dir());
            if (known != pins->end()) {
                pin = known->second;
                return kOk;
            }
        }
    }
    return promptForPin(entry.device.displayName(), entry.summary().serialHex, pin);
}

ULONG DeviceManager::signWith(const VEK_CERT_INFO& record, VEK_HASH_ALG hashAlg, const BYTE* data, DWORD length,
                              CatalogEntry& entry, Bytes& signature) {
    // entry is filled here for the caller; P7Sign needs its certificate to build the SignedData.
    if (!findByIdentity(catalog(), record, entry)) return kCertNotFound;
    if (entry.entry.keyPath.empty()) return kKeyNotFound;
    if (!hashAllowed(entry.summary().asymmAlg, hashAlg)) return kInvalidMechanism;
    lastDevice_ = entry.device;
    touchedDevice_ = true;
    Secret pin;
    ULONG code = pinFor(entry, pin);
    if (code != kOk) return code;
    PKeyPtr key;
    std::shared_ptr<const KeptKey> kept;
    // The PIN is checked again on every signature, even when it came from a login. When
    // verifyUserPin hands back a kept key, that key is used for both the comparison and the
    // signing. Otherwise the freshly loaded key in key is used.
    code = verifyUserPin(entry.device, &entry.entry, pin, &key, &providerState().pins, &kept);
    if (code != kOk) return code;
    // A key that is not the certificate's would make a signature no one can verify. The
    // certificate's public key is decoded once per version of its file, in the store cache.
    if (EVP_PKEY_eq(kept ? kept->publicKey() : key.get(), X509_get0_pubkey(entry.cert())) != 1) {
        traceKeyError(entry.device, entry.entry.keyPath, "mismatch");
        return kFailed;
    }
    return kept ? signPkcs1(*kept, hashAlg, data, length, signature)
                : signPkcs1(key.get(), hashAlg, data, length, signature);
}

ULONG DeviceManager::P1Sign(VEK_CERT_INFO* pCertInfo, VEK_HASH_ALG hashAlg, BYTE* pbData, DWORD dwDataLen,
                            IBuffer* pSignature) {
    const auto arguments = [&] { return signArguments(pCertInfo, hashAlg, dwDataLen); };
    return guardedCall("P1Sign", "P1Sign", arguments, [&](bool emptyResult) {
        // A null data pointer is accepted only when the length is 0.
        if (!pCertInfo || !pSignature || (!pbData && dwDataLen != 0)) return kInvalidParameter;
        // With emptyResult, success is reported without signing and without writing pSignature.
        if (emptyResult) return kOk;
        std::lock_guard<std::mutex> lock(mutex_);
        CatalogEntry entry;
        Bytes signature;
        const ULONG code = signWith(*pCertInfo, hashAlg, pbData, dwDataLen, entry, signature);
        if (code != kOk) return code;
        pSignature->SetBuffer(signature.data(), signature.size());
        return kOk;
    });
}

ULONG DeviceManager::P7Sign(VEK_CERT_INFO* pCertInfo, VEK_HASH_ALG hashAlg, BOOL bDetach, BOOL bIncludeCert,
                            BYTE* pbData, DWORD dwDataLen, IBuffer* pSignature) {
    const auto arguments = [&] {
        return signArguments(pCertInfo, hashAlg, dwDataLen) + ", detached=" + std::to_string(bDetach) +
               ", cert=" + std::to_string(bIncludeCert);
    };
    return guardedCall("P7Sign", "P7Sign", arguments, [&](bool emptyResult) {
        if (!pCertInfo || !pSignature || (!pbData && dwDataLen != 0)) return kInvalidParameter;
        if (emptyResult) return kOk;
        std::lock_guard<std::mutex> lock(mutex_);
        CatalogEntry entry;
        Bytes signature;
        // The raw signature comes first; buildSignedData then wraps it together with the data and
        // the flags.
        ULONG code = signWith(*pCertInfo, hashAlg, pbData, dwDataLen, entry, signature);
        if (code != kOk) return code;
        SignedDataInput input;
        input.cert = entry.cert();
        input.hashAlg = hashAlg;
        input.signature = signature.data();
        input.signatureLength = signature.size();
        input.data = pbData;
        input.dataLength = dwDataLen;
        // BOOL values are turned into bool by comparing with FALSE, so any nonzero value counts as
        // true.
        input.detached = bDetach != FALSE;
        input.includeCert = bIncludeCert != FALSE;
        Bytes der;
        code = buildSignedData(input, der);
        if (code != kOk) return code;
        pSignature->SetBuffer(der.data(), der.size());
        return kOk;
    });
}

void DeviceManager::SetKeyCheckTime(ULONG ulSeconds) {
    // Files need no polling for arrival or removal; the call is only journaled.
    guardedCall(
        "SetKeyCheckTime", "SetKeyCheckTime", [&] { return std::to_string(ulSeconds); }, [&](bool) { return kOk; });
}

ULONG DeviceManager::SetForcePinDialog(BOOL bForce) {
    return guardedCall(
        "SetForcePinDialog", "SetForcePinDialog", [&] { return std::to_string(bForce); },
        [&](bool) {
            std::lock_guard<std::mutex> lock(mutex_);
            forcePinDialog_ = bForce != FALSE;
            return kOk;
        });
}

ULONG DeviceManager::SetPinCode(VEK_PIN_CODE_TYPE pinType, LPWSTR lpszPin, VEK_CERT_INFO* pCertInfo) {
    const auto arguments = [&] {
        return "pintype=" + std::to_string(static_cast<int>(pinType)) +
               ", serial=" + (pCertInfo ? toUtf8(pCertInfo->SerialNumber) : std::string("-"));
    };
    return guardedCall("SetPinCode", "SetPinCode", arguments, [&](bool) {
        if (!pCertInfo) return kInvalidParameter;
        // Admin PINs cannot be kept for signing, since pinFor uses only user PINs.
        if (pinType != VEK_PIN_CODE_TYPE_USER) return kNotSupported;
        std::lock_guard<std::mutex> lock(mutex_);
        CatalogEntry entry;
        if (!findByIdentity(catalog(), *pCertInfo, entry)) return kCertNotFound;
        Secret pin = PosixKit::NarrowUtf8Secret(lpszPin);
        // An empty PIN removes the kept PIN for the device, so the next signature falls back to a
        // login or the prompt.
        if (pin.Empty()) {
            keptPins_.erase(entry.device.dir());
        } else {
            keptPins_[entry.device.dir()] = pin;
        }
        return kOk;
    });
}

int DeviceManager::GetPinRetryTimes() {
    // Stays -1 until a PIN operation or signature has addressed a device. After that it reports
    // that device's user-PIN retries, which can themselves be negative when unreadable.
    // guardedCall's result is discarded.
    int remaining = -1;
    guardedCall("GetPinRetryTimes", "GetPinRetryTimes", noArguments, [&](bool) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (touchedDevice_) remaining = remainingRetries(lastDevice_, false);
        return kOk;
    });
    return remaining;
}

}  // namespace softkey
