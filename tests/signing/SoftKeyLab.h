// The software key as the signing suites use it: a set of demonstration
// devices made once per build tree, copied into a private directory for each
// test process, the dialog's scripted answers, the provider's trace of the
// filters it was given, and its count of live objects.
#pragma once

#include "TestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace signtest {

struct LabCert {
    std::string device;   // device name
    std::string serial;   // serial number as the provider reports it
    std::string keyType;  // "RSA" or "SM2"
    std::string pin;      // user PIN
};

using FilterTrace = std::vector<std::pair<int, std::string>>;

class SoftKeyLab {
public:
    // Copies the devices of this build tree into a private directory and points
    // the provider at it; the devices are made on first use.
    SoftKeyLab();
    ~SoftKeyLab();
    SoftKeyLab(const SoftKeyLab&) = delete;
    SoftKeyLab& operator=(const SoftKeyLab&) = delete;

    // Key XML naming the software key's device library.
    std::string keyXml() const;

    const LabCert& rsaA() const { return rsaA_; }
    const LabCert& rsaB() const { return rsaB_; }
    const LabCert& sm2() const { return sm2_; }
    // A certificate whose subject is written in Chinese.
    const LabCert& chinese() const { return chinese_; }
    // A certificate whose serial number has more than 50 hex digits.
    const LabCert& longSerial() const { return longSerial_; }

    // The next dialogs choose this certificate / are cancelled.
    void answerDialogWith(const LabCert& cert);
    void cancelDialog();
    // Adds a test hook line ("fail.P1Sign=empty", "factory.AuxClass=null") to the answers.
    void injectFault(const std::string& line);
    // How many certificate or PIN dialogs asked the user since this lab was made.
    int dialogsShown() const;

    // Filters of the provider's most recent listing, in order.
    FilterTrace lastListingFilters() const;

    // Provider objects alive in this process now (-1 when the count cannot be read).
    long liveObjects() const;

    const std::string& dir() const { return dir_.path(); }

    // The process log file (private to this test process) and its text from `offset` on.
    static size_t logSize();
    static std::string logSince(size_t offset);

private:
    vektest::TempDir dir_;
    LabCert rsaA_, rsaB_, sm2_, chinese_, longSerial_;
};

}  // namespace signtest
