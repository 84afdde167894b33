// What right user PINs proved in this process, so a PIN is proved once and not at
// every signature: per device, the proof of one PIN against the state it was checked
// with, and the keys that PIN opened there (kept as KeptKey, in locked memory). A PIN
// is known only by its tag, a keyed digest under a key drawn at random for the
// session and kept in locked memory too; the PIN itself is never kept.
//
// A device's session ends when its state is no longer the one proved against (a PIN
// change, a wrong PIN, a lock-out, by any process), when the file of a kept key
// changed, with forget(), after kIdleLimit unused, and with this object. A forked
// child starts without any. Thread-safe; the calls that name a device are made under
// that device's lock, so that no other process changes its files meanwhile.
#pragma once

#include "FileVersion.h"
#include "KeptKey.h"
#include "PosixKit/ForkHeldMutex.h"
#include "PosixKit/LockedBytes.h"
#include "PosixKit/Secret.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace softkey {

class PinSession {
public:
    using Clock = std::function<std::chrono::nanoseconds()>;
    static constexpr std::chrono::minutes kIdleLimit{10};

    // `clock` measures the idle limit; by default a clock that also runs while the
    // machine sleeps, so a night of suspend counts as unused time.
    explicit PinSession(Clock clock = sinceBoot);
    PinSession(const PinSession&) = delete;
    PinSession& operator=(const PinSession&) = delete;

    static std::chrono::nanoseconds sinceBoot();

    // The tag of `pin`; "" when none can be made, and then nothing is kept for it.
    std::string tagOf(const PosixKit::Secret& pin);

    // True when `tag` was proved right on `device` against `state` (its text as read
    // under the device lock) and, if a key is kept for `keyPath`, that key's file is
    // unchanged; `key` then receives the kept key (null when none is kept). Whatever
    // is found changed ends the device's session.
    bool proves(const std::string& device, const std::string& state, const std::string& tag,
                const std::string& keyPath = {}, std::shared_ptr<const KeptKey>* key = nullptr);
    // Records that `tag` is right on `device` with `state` (the text it is stored with).
    void proved(const std::string& device, const std::string& state, const std::string& tag);
    // Keeps `key`, opened from `keyFile` (the content read) at `keyPath`, under the proof
    // of `tag`; nothing when that proof is gone or the file no longer holds `keyFile`.
    void keep(const std::string& device, const std::string& keyPath, const std::string& keyFile, const std::string& tag,
              EVP_PKEY* key);

    void forget(const std::string& device);
    void forgetIdle();

private:
    struct KeyEntry {
        FileVersion file;
        std::shared_ptr<const KeptKey> key;
    };
    struct Proof {
        std::string tag;
        std::string stateDigest;
        std::chrono::nanoseconds lastUse{};
        std::map<std::string, std::unique_ptr<KeyEntry>> keys;  // by key path
    };

    // The proof of `device` when it is still in use by `tag` (under mutex_).
    Proof* liveProof(const std::string& device, const std::string& tag, std::chrono::nanoseconds now);
    void forgetIdleLocked(std::chrono::nanoseconds now);

    const Clock clock_;
    std::unique_ptr<PosixKit::LockedBytes> tagKey_;  // drawn at the first tag
    std::map<std::string, Proof> proofs_;            // by device directory
    // Guards the two members above. Made after them and gone before them, so a fork
    // never finds it while they are not there.
    PosixKit::ForkHeldMutex mutex_;
};

}  // namespace softkey
