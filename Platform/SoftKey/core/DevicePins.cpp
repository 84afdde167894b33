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

// The key of `keyPath` decrypted with a PIN already found right, and the file content it
// came from; a failure is logged.
PKeyPtr openKey(const Device& device, const std::string& keyPath, const Secret& pin, std::string& pem) {
    const bool read = readWholeFile(keyPath, pem);
    PKeyPtr key = read ? decryptPrivateKey(pem, pin.Str()) : nullptr;
    if (key) {
        appendTrace(device.rootDir(), "keyopen", "file=" + traceEscape(keyPath));
    } else {
        traceKeyError(device, keyPath, !read && errno == EFBIG ? "toolarge" : "unreadable");
    }
    return key;
}

// Runs the verifier (the costly step a session saves) and traces that it ran.
bool verifierAccepts(const Device& device, bool admin, const std::string& verifier, const Secret& pin) {
    const bool right = matchesPinVerifier(verifier, pin.Str());
    appendTrace(device.rootDir(), "pincheck",
                "device=" + traceEscape(device.displayName()) + " pin=" + (admin ? "admin" : "user") +
                    " result=" + (right ? "right" : "wrong"));
    return right;
}

// A user PIN check through the process's session: the PIN's tag, the key file wanted
// (or "") and, after the check, the key the session kept for it.
struct SessionCheck {
    PinSession* session;
    std::string tag;
    std::string keyPath;
    std::shared_ptr<const KeptKey> kept;
};

// Checks `pin` against the verifier of `admin` or user under the device lock and keeps
// the retry counter; with `known`, a PIN the session proved against this very state
// skips the verifier. A verifier that cannot be read is a device error (kFileReadFailed),
// never a wrong PIN. After a match, `onMatch` may change the state and stage files
// stored with it; a code other than kOk from it leaves everything as it was.
unsigned long countedCheck(const Device& device, bool admin, const Secret& pin, SessionCheck* known,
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
        const bool proved =
            known && known->session->proves(device.dir(), state.serialize(), known->tag, known->keyPath, &known->kept);
        if (!proved && !verifierAccepts(device, admin, verifier, pin)) {
            --retries;
            code = retries == 0 ? kPinLocked : kPinIncorrect;
            if (known) known->session->forget(device.dir());
            return true;
        }
        retries = device.config().maxRetries;
        if (known && !proved) known->session->proved(device.dir(), state.serialize(), known->tag);
        code = onMatch ? onMatch(state, files) : kOk;
        return code == kOk;
    });
    return stored ? code : kFileReadFailed;
}

}  // namespace

unsigned long verifyUserPin(const Device& device, const CertEntry* keyEntry, const Secret& pin, PKeyPtr* key,
                            PinSession* session, std::shared_ptr<const KeptKey>* kept) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    const bool wantKey = key && keyEntry;
    SessionCheck check{session, session ? session->tagOf(pin) : std::string(),
                       wantKey ? keyEntry->keyPath : std::string(), nullptr};
    return countedCheck(device, false, pin, session ? &check : nullptr, [&](PinState&, StagedFiles&) {
        if (!wantKey) return kOk;
        if (keyEntry->keyPath.empty()) return kKeyNotFound;
        if (check.kept && kept) {
            *kept = check.kept;
            return kOk;
        }
        if (check.kept) *key = check.kept->open();
        if (*key) return kOk;
        std::string pem;
        *key = openKey(device, keyEntry->keyPath, pin, pem);
        if (!*key) return kFailed;
        if (session) session->keep(device.dir(), keyEntry->keyPath, pem, check.tag, key->get());
        return kOk;
    });
}

unsigned long verifyAdminPin(const Device& device, const Secret& pin) {
    if (!lengthAllowed(device, pin)) return kPinLenRange;
    return countedCheck(device, true, pin, nullptr);
}

unsigned long changeUserPin(const Device& device, const Secret& currentPin, const Secret& newPin, int failingWrite) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    return countedCheck(device, false, currentPin, nullptr, [&](PinState& state, StagedFiles& files) {
        int written = 0;
        for (const CertEntry& entry : device.certificates()) {
            if (entry.keyPath.empty()) continue;
            std::string sealed;
            const PKeyPtr key = openKey(device, entry.keyPath, currentPin, sealed);
            if (!key) return kFileReadFailed;  // left behind, it would open with no PIN the user knows
            sealed = encryptPrivateKey(key.get(), newPin.Str());
            if (sealed.empty() || ++written == failingWrite || !files.Stage(entry.keyPath, sealed))
                return kFileWriteFailed;
        }
        state.userVerifier = makePinVerifier(newPin.Str());
        return state.userVerifier.empty() ? kFileWriteFailed : kOk;
    });
}

unsigned long changeAdminPin(const Device& device, const Secret& currentPin, const Secret& newPin) {
    if (!lengthAllowed(device, currentPin) || !lengthAllowed(device, newPin)) return kPinLenRange;
    return countedCheck(device, true, currentPin, nullptr, [&](PinState& state, StagedFiles&) {
        state.adminVerifier = makePinVerifier(newPin.Str());
        return state.adminVerifier.empty() ? kFileWriteFailed : kOk;
    });
}

unsigned long storeUnderLock(const Device& device, const Secret* pin,
                             const std::function<unsigned long(StagedFiles&)>& store) {
    if (pin) {
        if (!lengthAllowed(device, *pin)) return kPinLenRange;
        return countedCheck(device, false, *pin, nullptr, [&](PinState&, StagedFiles& files) { return store(files); });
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
