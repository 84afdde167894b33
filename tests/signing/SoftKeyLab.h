// The software key as the signing suites use it: their demonstration devices in a
// private store for each test, the dialog's scripted answers, the provider's trace
// of the filters it was given, and its count of live objects.
#pragma once

#include "SoftKeyStore.h"
#include "SoftKeyTrace.h"

#include <string>

namespace signtest {

struct LabCert {
    std::string device;   // device name
    std::string serial;   // serial number as the provider reports it
    std::string keyType;  // "RSA" or "SM2"
    std::string pin;      // user PIN
};

using vektest::FilterTrace;

class SoftKeyLab {
public:
    // A private copy of the suites' devices, made on first use in this build tree.
    SoftKeyLab();
    SoftKeyLab(const SoftKeyLab&) = delete;
    SoftKeyLab& operator=(const SoftKeyLab&) = delete;

    // Key XML naming the software key's device library.
    static std::string keyXml();

    const LabCert& rsaA() const { return rsaA_; }
    const LabCert& rsaB() const { return rsaB_; }
    const LabCert& sm2() const { return sm2_; }
    // A certificate whose subject is written in Chinese.
    const LabCert& chinese() const { return chinese_; }
    // A certificate whose serial number has more than 50 hex digits.
    const LabCert& longSerial() const { return longSerial_; }
    // A certificate on a device that allows 255 wrong PINs before it locks.
    const LabCert& manyRetries() const { return manyRetries_; }

    // The next dialogs choose this certificate / are cancelled.
    void answerDialogWith(const LabCert& cert) { store_.answerWith(cert.serial, cert.pin); }
    void cancelDialog() { store_.cancelDialogs(); }
    // Adds a test hook line ("fail.P1Sign=empty", "factory.AuxClass=null") to the answers.
    void injectFault(const std::string& line) { store_.addUiLine(line); }
    // How many certificate or PIN dialogs asked the user since this lab was made.
    int dialogsShown() const;

    // Filters of the provider's most recent listing, in order.
    FilterTrace lastListingFilters() const;

    // User PIN entries the device of `cert` has left, as its state file holds them.
    int retriesLeft(const LabCert& cert) const;
    // How often the provider ran the user PIN verifier of that device with `result`
    // ("right" or "wrong"), and opened that certificate's key.
    int pinChecks(const LabCert& cert, const std::string& result) const;
    int keysOpened(const LabCert& cert) const;

    // Provider objects alive in this process now.
    long liveObjects() const;

    const std::string& dir() const { return store_.path(); }

    // The process log file (private to this test process) and its text from `offset` on.
    static size_t logSize();
    static std::string logSince(size_t offset);

private:
    vektest::SoftKeyStore store_;
    LabCert rsaA_, rsaB_, sm2_, chinese_, longSerial_, manyRetries_;
};

}  // namespace signtest
