// PIN checks and changes on a device. A wrong PIN counts the device's retries down
// (kPinIncorrect, kPinLocked once none are left); a right one resets them. The user
// PIN is checked by decrypting a key, on keyless devices against its verifier.
#pragma once

#include "Device.h"
#include "Files.h"
#include "Ossl.h"

#include <string>

namespace softkey {

// Checks the user PIN; with `keyEntry` (a certificate with a key) and `key`, the
// decrypted key is handed back. PINs come as secrets, so no unwiped copy is made.
unsigned long verifyUserPin(const Device& device, const CertEntry* keyEntry, const Secret& pin, PKeyPtr* key = nullptr);
unsigned long verifyAdminPin(const Device& device, const Secret& pin);

// Checks the current PIN, then re-encrypts every key (user) or replaces the
// verifier (administrator). All keys and the state change together or none does.
// `failingWrite` (a test hook): the key write of that number, from 1, fails.
unsigned long changeUserPin(const Device& device, const Secret& currentPin, const Secret& newPin, int failingWrite = 0);
unsigned long changeAdminPin(const Device& device, const Secret& currentPin, const Secret& newPin);

// Remaining retries of the user (or administrator) PIN; -1 when the state is unreadable.
int remainingRetries(const Device& device, bool admin);

// Encrypts `key` with the user PIN and stores it as the certificate's key file.
bool storeKey(const Device& device, const std::string& certName, EVP_PKEY* key, const Secret& pin);

}  // namespace softkey
