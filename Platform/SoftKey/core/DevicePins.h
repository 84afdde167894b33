// PIN checks and changes on a device. Every PIN is checked against its salted verifier
// in the state before any key is decrypted: a wrong PIN counts the device's retries
// down (kPinIncorrect, kPinLocked once none are left), a right one resets them. A
// verifier that cannot be read is a device error (kFileReadFailed, traced with the state
// file), never a wrong PIN. A key that does not open with the right PIN is a key error,
// logged with its file in the trace, never a retry. Each run of a verifier and each key
// opened is traced ("pincheck", "keyopen").
#pragma once

#include "Device.h"
#include "Files.h"
#include "Ossl.h"
#include "PinSession.h"

#include <functional>
#include <string>

namespace softkey {

// Checks the user PIN; with `keyEntry` (a certificate with a key) and `key`, the key is
// decrypted under the same device lock and handed back (kFailed when it does not open).
// With `session`, a PIN it proved against the current state is not run through the
// verifier again and a key it kept is not decrypted again; a right PIN and the keys it
// opens are kept there; with `kept` too, a key the session keeps is handed back there
// rather than as a new object in `key`. PINs come as secrets, so no unwiped copy is made.
unsigned long verifyUserPin(const Device& device, const CertEntry* keyEntry, const Secret& pin, PKeyPtr* key = nullptr,
                            PinSession* session = nullptr, std::shared_ptr<const KeptKey>* kept = nullptr);
unsigned long verifyAdminPin(const Device& device, const Secret& pin);

// Checks the current PIN, then re-encrypts every key (user) or replaces the
// verifier (administrator). All keys and the state change in one step or none does,
// also when the process is killed. A key the current PIN does not open stops the
// change (kFileReadFailed). `failingWrite` (a test hook): the key write of that
// number, from 1, fails.
unsigned long changeUserPin(const Device& device, const Secret& currentPin, const Secret& newPin, int failingWrite = 0);
unsigned long changeAdminPin(const Device& device, const Secret& currentPin, const Secret& newPin);

// Runs `store` under the device lock, after checking the user PIN there as
// verifyUserPin does when `pin` is given, so nothing is stored under a PIN changed
// since the caller last checked it. Files `store` stages are committed together;
// a code other than kOk from it stores nothing.
unsigned long storeUnderLock(const Device& device, const Secret* pin,
                             const std::function<unsigned long(StagedFiles&)>& store);

// Stages `key`, encrypted with the user PIN, as the key file of certificate `certName`.
bool stageKey(StagedFiles& files, const Device& device, const std::string& certName, EVP_PKEY* key, const Secret& pin);

// Remaining retries of the user (or administrator) PIN, read with the device opened
// under its lock; -1 when the state is unreadable.
int remainingRetries(const Device& device, bool admin);

// Logs a key file that cannot serve its certificate (`reason`: "unreadable", "toolarge",
// "mismatch").
void traceKeyError(const Device& device, const std::string& keyPath, const std::string& reason);

}  // namespace softkey
