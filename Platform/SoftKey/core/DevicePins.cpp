#include "DevicePins.h"

#include "Codes.h"
#include "Files.h"
#include "KeyFile.h"
#include "PinState.h"

#include <utility>
#include <vector>

namespace softkey {

namespace {

bool lengthAllowed(const Device& device, const std::string& pin) {
    const int length = static_cast<int>(pin.size());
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

bool userPinMatches(const Device& device, const CertEntry* keyEntry, const PinState& state, const std::string& pin,
                    PKeyPtr* key) {
    CertEntry entry;
    if (!proofKey(device, keyEntry, entry)) return matchesPinVerifier(state.userVerifier, pin);
    std::string pem;
    if (!readWholeFile(entry.keyPath, pem)) return false;
    PKeyPtr decrypted = decryptPrivateKey(pem, pin);
    if (!decrypted) return false;
    if (key) *key = std::move(decrypted);
    return true;
}

// Runs `matches` under the device lock and keeps the retry counter of `admin` or user.
unsigned long countedCheck(const Device& device, bool admin, const std::function<bool(const PinState&)>& matches,
                           const std::function<bool(PinState&)>& onSuccess = nullptr) {
    unsigned long code = kFailed;
    const int maxRetries = device.config().maxRetries;
    const bool stored = updatePinState(device, [&](PinState& state) {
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
        code = kOk;
        if (onSuccess && !onSuccess(state)) {
            code = kFileWriteFailed;
            return false;
        }
        retries = maxRetries;
        return true;
    });
    return stored ? code : kFileReadFailed;
}

}  // namespace

unsigned long verifyUserPin(const Device& device, const CertEntry* keyEntry, const std::string& pin, PKeyPtr* key) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, false,
                        [&](const PinState& state) { return userPinMatches(device, keyEntry, state, pin, key); });
}

unsigned long verifyAdminPin(const Device& device, const std::string& pin) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, true,
                        [&](const PinState& state) { return matchesPinVerifier(state.adminVerifier, pin); });
}

unsigned long changeUserPin(const Device& device, const std::string& currentPin, const std::string& newPin) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    // Every key is decrypted before anything is rewritten, so a failure leaves the old PIN in force.
    std::vector<std::pair<CertEntry, PKeyPtr>> keys;
    auto matches = [&](const PinState& state) {
        if (!userPinMatches(device, nullptr, state, currentPin, nullptr)) return false;
        for (const CertEntry& entry : device.certificates()) {
            if (entry.keyPath.empty()) continue;
            std::string pem;
            PKeyPtr key = readWholeFile(entry.keyPath, pem) ? decryptPrivateKey(pem, currentPin) : nullptr;
            if (key) keys.emplace_back(entry, std::move(key));
        }
        return true;
    };
    auto rewrite = [&](PinState& state) {
        std::vector<std::pair<std::string, std::string>> files;
        for (auto& item : keys) {
            std::string pem = encryptPrivateKey(item.second.get(), newPin);
            if (pem.empty()) return false;
            files.emplace_back(item.first.keyPath, std::move(pem));
        }
        for (const auto& file : files) {
            if (!replaceFile(file.first, file.second)) return false;
        }
        state.userVerifier = makePinVerifier(newPin);
        return !state.userVerifier.empty();
    };
    return countedCheck(device, false, matches, rewrite);
}

unsigned long changeAdminPin(const Device& device, const std::string& currentPin, const std::string& newPin) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    return countedCheck(
        device, true, [&](const PinState& state) { return matchesPinVerifier(state.adminVerifier, currentPin); },
        [&](PinState& state) {
            state.adminVerifier = makePinVerifier(newPin);
            return !state.adminVerifier.empty();
        });
}

int remainingRetries(const Device& device, bool admin) {
    PinState state;
    if (!readPinState(device, state)) return -1;
    return admin ? state.adminRetries : state.userRetries;
}

bool storeKey(const Device& device, const std::string& certName, EVP_PKEY* key, const std::string& pin) {
    const std::string pem = encryptPrivateKey(key, pin);
    return !pem.empty() && replaceFile(device.keyPath(certName), pem);
}

}  // namespace softkey
