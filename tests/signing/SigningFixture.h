// Fixture of the signing suites: a private copy of the software key's devices
// and one toolkit handle over it, with the checks every case repeats.
#pragma once

#include "SignatureCheck.h"
#include "SoftKeyLab.h"
#include "ToolkitCalls.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

#include <memory>

namespace signtest {

using vektest::Bytes;
using vektest::bytesOf;
using vektest::describeCert;
using vektest::describeP7;
using vektest::fetchCertList;
using vektest::Fetched;
using vektest::fetchText;
using vektest::fromBase64;
using vektest::P7Facts;
using vektest::toBase64;
using vektest::Toolkit;
using vektest::verifyP1;
using vektest::verifyP7;

// Error codes the suites expect by value.
using namespace VekError;

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        lab_ = std::make_unique<SoftKeyLab>();
        toolkit_ = std::make_unique<Toolkit>(lab_->keyXml());
        ASSERT_TRUE(*toolkit_) << "XQSA_Initialize refused the software key";
    }

    void TearDown() override {
        toolkit_.reset();
        EXPECT_EQ(lab_->liveObjects(), 0) << "provider objects outlive the handle";
        lab_.reset();
    }

    HANDLE handle() const { return toolkit_->get(); }
    Toolkit& toolkit() { return *toolkit_; }
    SoftKeyLab& lab() { return *lab_; }

    // The certificate the toolkit reports for the last signing, checked to be `cert`.
    std::string signingCert(const LabCert& cert) {
        const Fetched fetched = toolkit_->signCert();
        EXPECT_EQ(fetched.code, 0);
        EXPECT_EQ(describeCert(fetched.text).serialHex, cert.serial) << "signed with another certificate";
        return fetched.text;
    }

    // No provider object outlives the operation that made it: only the handle's
    // call journal stays alive between operations.
    void expectNoLiveObjects() { EXPECT_EQ(lab_->liveObjects(), 1) << "provider objects left alive"; }

    std::unique_ptr<SoftKeyLab> lab_;
    std::unique_ptr<Toolkit> toolkit_;
};

}  // namespace signtest
