#include "DevicePins.h"

#include "Codes.h"
#include "Files.h"
#include "KeyFile.h"
#include "PinState.h"
#include "Trace.h"

#include <cerrno>

namespace softkey {

namespace {

bool lengthAllowed(const Device& device, const Secret& pin) {
    const int length = static_cast<int>(pin.Size());
    return length >= device.config().pinMinLength && length <= device.config().pinMaxLength;
}

// The key of `keyPath` decrypted with a PIN already found right; a failure is logged.
PKeyPtr openKey(const Device& device, const std::string& keyPath, const Secret& pin) {
    std::string pem;
    const bool read = readWholeFile(keyPath, pem);
    PKeyPtr key = read ? decryptPrivateKey(pem, pin.Str()) : nullptr;
    if (!key) traceKeyError(device, keyPath, !read && errno == EFBIG ? "toolarge" : "unreadable");
    return key;
}

// Checks `pin` against the verifier of `admin` or user under the device lock and keeps
// the retry counter. A verifier that cannot be read is a device error (kFileReadFailed),
// never a wrong PIN. After a match, `onMatch` may change the state and stage files
// stored with it; a code other than kOk from it leaves everything as it was.
unsigned long countedCheck(const Device& device, bool admin, const Secret& pin,
                           const std::function<unsigned long(PinState&, StagedFiles&)>& onMatch = nullptr) {
    unsigned long code = kFailed;
    const bool stored = updatePinState(device, [&](PinState& state, StagedFiles& files) {
        int& retries = admin ? state.adminRetries : state.userRetries;
        const std::string& verifier = admin ? state.adminVerifier : state.userVerifier;
        if (!isPinVerifier(verifier)) {
            traceStateError(device, "verifier");
            code = kFileReadFailed;
            return false;
        }
        if (retries <= 0) {
            code = kPinLocked;
            return false;
        }
        if (!matchesPinVerifier(verifier, pin.Str())) {
            --retries;
            code = retries == 0 ? kPinLocked : kPinIncorrect;
            return true;
        }
        retries = device.config().maxRetries;
        code = onMatch ? onMatch(state, files) : kOk;
        return code == kOk;
    });
    return stored ? code : kFileReadFailed;
}

}  // namespace

unsigned long verifyUserPin(const Device& device, const CertEntry* keyEntry, const Secret& pin, PKeyPtr* key) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, false, pin, [&](PinState&, StagedFiles&) {
        if (!key || !keyEntry) return kOk;
        if (keyEntry->keyPath.empty()) return kKeyNotFound;
        *key = openKey(device, keyEntry->keyPath, pin);
        return *key ? kOk : kFailed;
    });
}

unsigned long verifyAdminPin(const Device& device, const Secret& pin) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, true, pin);
}

unsigned long changeUserPin(const Device& device, const Secret& currentPin, const Secret& newPin, int failingWrite) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    return countedCheck(device, false, currentPin, [&](PinState& state, StagedFiles& files) {
        int written = 0;
        for (const CertEntry& entry : device.certificates()) {
            if (entry.keyPath.empty()) continue;
            const PKeyPtr key = openKey(device, entry.keyPath, currentPin);
            if (!key) return kFileReadFailed;  // left behind, it would open with no PIN the user knows
            const std::string pem = encryptPrivateKey(key.get(), newPin.Str());
            if (pem.empty() || ++written == failingWrite || !files.Stage(entry.keyPath, pem)) return kFileWriteFailed;
        }
        state.userVerifier = makePinVerifier(newPin.Str());
        return state.userVerifier.empty() ? kFileWriteFailed : kOk;
    });
}

unsigned long changeAdminPin(const Device& device, const Secret& currentPin, const Secret& newPin) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    return countedCheck(device, true, currentPin, [&](PinState& state, StagedFiles&) {
        state.adminVerifier = makePinVerifier(newPin.Str());
        return state.adminVerifier.empty() ? kFileWriteFailed : kOk;
    });
}

unsigned long storeUnderLock(const Device& device, const Secret* pin,
                             const std::function<unsigned long(StagedFiles&)>& store) {
    if (pin) {
        if (!lengthAllowed(device, *pin)) return kPinLenRange;
        return countedCheck(device, false, *pin, [&](PinState&, StagedFiles& files) { return store(files); });
    }
    unsigned long code = kFailed;
    const bool stored = updatePinState(device, [&](PinState&, StagedFiles& files) {
        code = store(files);
        return code == kOk;
    });
    return stored ? code : kFileWriteFailed;
}

bool stageKey(StagedFiles& files, const Device& device, const std::string& certName, EVP_PKEY* key, const Secret& pin) {
    const std::string pem = encryptPrivateKey(key, pin.Str());
    return !pem.empty() && files.Stage(device.keyPath(certName), pem);
}

int remainingRetries(const Device& device, bool admin) {
    int remaining = -1;
    // Through the opening, so a change a killed process committed counts as done.
    updatePinState(device, [&](PinState& state, StagedFiles&) {
        remaining = admin ? state.adminRetries : state.userRetries;
        return false;
    });
    return remaining;
}

void traceKeyError(const Device& device, const std::string& keyPath, const std::string& reason) {
    appendTrace(device.rootDir(), "keyerror", "file=" + traceEscape(keyPath) + " reason=" + reason);
}

}  // namespace softkey
