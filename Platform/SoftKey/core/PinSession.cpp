/*
 * Keeps, per device, which PIN tag was proved against which digest of the state text, and the keys
 * opened under that proof, all behind one fork-aware mutex. tagOf turns a PIN into an HMAC-SHA256
 * tag. proved records a tag for a device and its state. proves checks the tag again and ends the
 * device's proof when the state digest, the idle time or a kept key's file no longer matches. keep
 * adds a key only while the proof is live. Each method that needs the time reads the injected
 * clock before taking the lock.
 */
#include "PinSession.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <time.h>

namespace softkey {

namespace {

constexpr size_t kTagKeyLength = 32;

// SHA-256 of the state text, so a Proof stores only a digest and never the state itself; the
// result is an empty string when hashing fails.
std::string digestOf(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::chrono::nanoseconds PinSession::sinceBoot() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // CLOCK_BOOTTIME keeps counting through suspend; for example, tv_sec 5 and tv_nsec 250000000
    // give 5.25 s.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A fork waits until no thread is inside the session, so the child's copy of its lock
// is free; the child drops what it inherited (its copy of the kept pages reads as zeros
// anyway) and draws its own tag key when it first needs one.
PinSession::PinSession(Clock clock)
    : clock_(std::move(clock)), mutex_([this] {
          proofs_.clear();
          tagKey_.reset();
      }) {}

std::string PinSession::tagOf(const PosixKit::Secret& pin) {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    // The key is drawn lazily under the lock. After a failed draw nothing is stored, so the next
    // call tries again, and this one returns the empty tag that proves, proved and keep all
    // ignore.
    if (!tagKey_) {
        auto key = std::make_unique<PosixKit::LockedBytes>(kTagKeyLength);
        if (!key->Valid() || RAND_priv_bytes(key->Data(), static_cast<int>(key->Size())) != 1) return {};
        tagKey_ = std::move(key);
    }
    unsigned char tag[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Keyed with the session key, so equal PINs give equal tags within this object, but a tag
    // means nothing to another session with its own key.
    if (!HMAC(EVP_sha256(), tagKey_->Data(), static_cast<int>(tagKey_->Size()),
              reinterpret_cast<const unsigned char*>(pin.Str().data()), pin.Size(), tag, &length))
        return {};
    return std::string(reinterpret_cast<const char*>(tag), length);
}

PinSession::Proof* PinSession::liveProof(const std::string& device, const std::string& tag,
                                         std::chrono::nanoseconds now) {
    // Expired proofs of every device are dropped first, so an idle proof is never returned.
    forgetIdleLocked(now);
    const auto found = proofs_.find(device);
    // A proof held under another tag counts as absent but is not removed here.
    return found != proofs_.end() && found->second.tag == tag ? &found->second : nullptr;
}

bool PinSession::proves(const std::string& device, const std::string& state, const std::string& tag,
                        const std::string& keyPath, std::shared_ptr<const KeptKey>* key) {
    if (tag.empty()) return false;
    const std::chrono::nanoseconds now = clock_();
    // The digest is computed before locking, which keeps hashing outside the critical section.
    const std::string digest = digestOf(state);
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    const auto found = proofs_.find(device);
    // Any change to the state text since the proof, such as another retry count, ends the session
    // before the tag is even compared.
    if (found != proofs_.end() && found->second.stateDigest != digest) proofs_.erase(found);
    Proof* proof = liveProof(device, tag, now);
    if (!proof) return false;
    // An empty key path means no key is checked, and the PIN alone is proved.
    const auto kept = keyPath.empty() ? proof->keys.end() : proof->keys.find(keyPath);
    if (kept != proof->keys.end()) {
        // Any change to the kept key's file, its removal included, ends the device's whole session
        // and not only this key.
        if (kept->second->file.refresh(keyPath) != FileVersion::Change::Unchanged) {
            proofs_.erase(device);
            return false;
        }
        if (key) *key = kept->second->key;
    }
    // Only a successful check restarts the idle timer.
    proof->lastUse = now;
    return true;
}

void PinSession::proved(const std::string& device, const std::string& state, const std::string& tag) {
    if (tag.empty()) return;
    const std::chrono::nanoseconds now = clock_();
    const std::string digest = digestOf(state);
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    Proof& proof = proofs_[device];
    // The same tag and state keep the proof and its keys. Otherwise the entry is reset, which
    // drops keys opened under the old PIN or state.
    if (proof.tag != tag || proof.stateDigest != digest) {
        proof = Proof();
        proof.tag = tag;
        proof.stateDigest = digest;
    }
    proof.lastUse = now;
}

void PinSession::keep(const std::string& device, const std::string& keyPath, const std::string& keyFile,
                      const std::string& tag, EVP_PKEY* key) {
    if (tag.empty()) return;
    auto entry = std::make_unique<KeyEntry>();
    // The key is wrapped before locking; a null result means it could not be kept and nothing is
    // stored.
    entry->key = KeptKey::keep(key);
    // Read again here, so the version kept is that of the content the key came from.
    if (!entry->key || entry->file.refresh(keyPath, true) == FileVersion::Change::Missing ||
        entry->file.content() != keyFile)
        return;
    const std::chrono::nanoseconds now = clock_();
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    // The proof may have expired or changed tag since the key was opened, and then the new entry
    // is simply destroyed.
    Proof* proof = liveProof(device, tag, now);
    if (!proof) return;
    // Replaces any key already kept for this path.
    proof->keys[keyPath] = std::move(entry);
    proof->lastUse = now;
}

void PinSession::forget(const std::string& device) {
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    proofs_.erase(device);
}

void PinSession::forgetIdle() {
    const std::chrono::nanoseconds now = clock_();
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    forgetIdleLocked(now);
}

void PinSession::forgetIdleLocked(std::chrono::nanoseconds now) {
    for (auto it = proofs_.begin(); it != proofs_.end();) {
        // The comparison uses >=, so an entry idle for exactly kIdleLimit is already forgotten.
        if (now - it->second.lastUse >= kIdleLimit) {
            it = proofs_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace softkey
