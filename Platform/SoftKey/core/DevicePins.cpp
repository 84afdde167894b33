#include "DevicePins.h"

#include "Codes.h"
#include "Files.h"
#include "KeyFile.h"
#include "PinState.h"

namespace softkey {

namespace {

bool lengthAllowed(const Device& device, const Secret& pin) {
    const int length = static_cast<int>(pin.Size());
    return length >= device.config().pinMinLength && length <= device.config().pinMaxLength;
}

// The key that proves the user PIN: the one asked for, else the device's first key.
bool proofKey(const Device& device, const CertEntry* keyEntry, CertEntry& entry) {
    if (keyEntry && !keyEntry->keyPath.empty()) {
        entry = *keyEntry;
        return true;
    }
    for (const CertEntry& candidate : device.certificates()) {
        if (!candidate.keyPath.empty()) {
            entry = candidate;
            return true;
        }
    }
    return false;
}

bool userPinMatches(const Device& device, const CertEntry* keyEntry, const PinState& state, const Secret& pin,
                    PKeyPtr* key) {
    CertEntry entry;
    if (!proofKey(device, keyEntry, entry)) return matchesPinVerifier(state.userVerifier, pin.Str());
    std::string pem;
    if (!readWholeFile(entry.keyPath, pem)) return false;
    PKeyPtr decrypted = decryptPrivateKey(pem, pin.Str());
    if (!decrypted) return false;
    if (key) *key = std::move(decrypted);
    return true;
}

// Runs `matches` under the device lock and keeps the retry counter of `admin` or user.
// After a match, `onSuccess` may change the state and stage files stored with it; a
// code other than kOk from it leaves everything as it was.
unsigned long countedCheck(const Device& device, bool admin, const std::function<bool(const PinState&)>& matches,
                           const std::function<unsigned long(PinState&, StagedFiles&)>& onSuccess = nullptr) {
    unsigned long code = kFailed;
    const int maxRetries = device.config().maxRetries;
    const bool stored = updatePinState(device, [&](PinState& state, StagedFiles& files) {
        int& retries = admin ? state.adminRetries : state.userRetries;
        if (retries <= 0) {
            code = kPinLocked;
            return false;
        }
        if (!matches(state)) {
            --retries;
            code = retries == 0 ? kPinLocked : kPinIncorrect;
            return true;
        }
        code = onSuccess ? onSuccess(state, files) : kOk;
        if (code != kOk) return false;
        // A right PIN on an untouched state changes nothing: no write, no sync.
        const bool changed = onSuccess || retries != maxRetries;
        retries = maxRetries;
        return changed;
    });
    return stored ? code : kFileReadFailed;
}

}  // namespace

unsigned long verifyUserPin(const Device& device, const CertEntry* keyEntry, const Secret& pin, PKeyPtr* key) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, false,
                        [&](const PinState& state) { return userPinMatches(device, keyEntry, state, pin, key); });
}

unsigned long verifyAdminPin(const Device& device, const Secret& pin) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, true,
                        [&](const PinState& state) { return matchesPinVerifier(state.adminVerifier, pin.Str()); });
}

unsigned long changeUserPin(const Device& device, const Secret& currentPin, const Secret& newPin, int failingWrite) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    auto rewrite = [&](PinState& state, StagedFiles& files) {
        // Every key is re-encrypted and staged before any is replaced, so a failure
        // leaves all of them, and the state, under the old PIN.
        int written = 0;
        for (const CertEntry& entry : device.certificates()) {
            if (entry.keyPath.empty()) continue;
            std::string pem;
            const PKeyPtr key = readWholeFile(entry.keyPath, pem) ? decryptPrivateKey(pem, currentPin.Str()) : nullptr;
            if (!key) return kFileReadFailed;  // left behind, it would open with no PIN the user knows
            pem = encryptPrivateKey(key.get(), newPin.Str());
            if (pem.empty() || ++written == failingWrite || !files.Stage(entry.keyPath, pem)) return kFileWriteFailed;
        }
        state.userVerifier = makePinVerifier(newPin.Str());
        return state.userVerifier.empty() ? kFileWriteFailed : kOk;
    };
    return countedCheck(
        device, false,
        [&](const PinState& state) { return userPinMatches(device, nullptr, state, currentPin, nullptr); }, rewrite);
}

unsigned long changeAdminPin(const Device& device, const Secret& currentPin, const Secret& newPin) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    return countedCheck(
        device, true, [&](const PinState& state) { return matchesPinVerifier(state.adminVerifier, currentPin.Str()); },
        [&](PinState& state, StagedFiles&) {
            state.adminVerifier = makePinVerifier(newPin.Str());
            return state.adminVerifier.empty() ? kFileWriteFailed : kOk;
        });
}

int remainingRetries(const Device& device, bool admin) {
    PinState state;
    if (!readPinState(device, state)) return -1;
    return admin ? state.adminRetries : state.userRetries;
}

bool storeKey(const Device& device, const std::string& certName, EVP_PKEY* key, const Secret& pin) {
    const std::string pem = encryptPrivateKey(key, pin.Str());
    return !pem.empty() && replaceFile(device.keyPath(certName), pem);
}

}  // namespace softkey
