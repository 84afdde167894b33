// Shared pieces of the software-key tests: a template store made once per build tree
// with the softkey tool (keys are costly), copied into a private directory per test;
// the provider library loaded with dlopen as the toolkit loads it; small helpers to
// build key lists and to read certificates with OpenSSL.
#pragma once

#include "SmartList.h"
#include "SmartObject.h"
#include "TestSupport.h"
#include "VEKUsbKeyDll.h"
#include "VekCryptoProvider.h"
#include "VekKeyTypes.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace sktest {

// Template store: device "tokA" (SKF, libsoftkey.so, PIN 1234, 5 retries) holds
//   rsa      RSA, signing, "CN=Alice RSA,O=Test Org,C=CN,emailAddress=alice@example.com"
//   sm2      SM2, signing, "CN=Bob SM2,O=Test Org,C=CN"
//   enc      RSA, encryption only, "CN=Carol Enc,O=Test Org,C=CN"
//   expired  RSA, signing, expired, "CN=Dave Old,O=Test Org,C=CN"
//   issued   RSA, signing, issued by rsa, "CN=Erin Issued,O=Test Org,C=CN"
//   certonly SM2 certificate without key, "CN=Frank NoKey,O=Test Org,C=CN"
// and device "tokB" (P11, libother.so, PIN 5678, product id PV01) holds
//   other    SM2, signing, "CN=Grace Other,O=Other Org,C=CN"
constexpr const char* kPinA = "1234";
constexpr const char* kPinB = "5678";
constexpr const char* kLibA = "libsoftkey.so";
constexpr const char* kLibB = "libother.so";

const std::string& templateStore();
void copyTree(const std::string& from, const std::string& to);

vektest::ProcessResult runSoftkey(const std::vector<std::string>& args);

// Rewrites `path` in place and puts its times back, as a rewrite of the same size
// within one timestamp tick would leave inode, size and times (checked, with gtest).
void rewriteKeepingTimes(const std::string& path, const std::string& content);

// OpenSSL's view of a stored certificate.
struct CertFacts {
    std::shared_ptr<X509> cert;
    std::string serialHex;  // upper case
};
CertFacts certFacts(const std::string& root, const std::string& device, const std::string& name);
std::shared_ptr<X509> certFromBase64(const std::wstring& base64);
std::vector<unsigned char> fromBase64(const std::string& base64);
std::string narrow(const wchar_t* text);

// The provider library, opened once per process.
class Provider {
public:
    static Provider& get();
    IVEKDeviceManager* newDeviceManager() const { return deviceManager_(); }
    IVEKKeyDisplayCertUIEx* newCertUI() const { return certUI_(); }
    IVEKKeyAuxClass* newAuxClass() const { return auxClass_(); }
    IVEKCallQueue* newCallQueue() const { return callQueue_(); }
    long liveObjects() const { return liveObjects_(); }
    IVEKUsbKeyClass* binding() const { return binding_.get(); }
    void* handle() const { return handle_; }

private:
    Provider();
    void* handle_ = nullptr;
    PCreateUsbKeyInstance_DeviceManager deviceManager_ = nullptr;
    PCreateUsbKeyInstance_CertUI certUI_ = nullptr;
    PCreateUsbKeyInstance_AuxClass auxClass_ = nullptr;
    PCreateUsbKeyInstance_CallQueue callQueue_ = nullptr;
    long (*liveObjects_)() = nullptr;
    std::unique_ptr<IVEKUsbKeyClass> binding_;
};

tag_VEK_KEY_INFO_EX keyRecord(const char* library, VEK_CRYPTO_INTERFACE_TYPE type,
                              VEK_HASH_ALG rsaHash = VEK_HASH_ALG_UNKNOWN, VEK_HASH_ALG sm2Hash = VEK_HASH_ALG_UNKNOWN,
                              const char* pvid = nullptr);

using CertList = CSmartList<tag_VEK_CERT_INFO>;
using FilterList = CSmartList<tag_VEK_CERT_FILTER_ITEM>;
using KeyList = CSmartList<tag_VEK_KEY_INFO_EX>;

// A private copy of the template store as $VEK_SOFTKEY_DIR; checks at the end that
// every provider object was released.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device manager over `keys` (both devices by default), AddKeyEx and Initialize done.
    IVEKDeviceManager* manager(KeyList* keys = nullptr);
    std::vector<tag_VEK_CERT_INFO> list(IVEKDeviceManager* dm, const std::vector<tag_VEK_CERT_FILTER_ITEM>& filters);
    // The record of certificate `name` as listed (fails the test when absent).
    tag_VEK_CERT_INFO record(IVEKDeviceManager* dm, const std::string& name, const std::string& device = "tokA");
    void writeUiConf(const std::string& text);
    std::string traceLog() const;

    vektest::TempDir dir_;
    std::string root_;
    KeyList defaultKeys_;
    std::vector<std::unique_ptr<CSmartObjPtr<IVEKDeviceManager>>> held_;
};

}  // namespace sktest
