// Shared pieces of the software-key tests: their device table, a private copy of it
// per test with the provider library loaded as the toolkit loads it (both from
// tests/support); small helpers to build key lists and to read certificates with OpenSSL.
#pragma once

#include "SignatureCheck.h"
#include "SmartList.h"
#include "SmartObject.h"
#include "SoftKeyProvider.h"
#include "SoftKeyStore.h"
#include "SoftKeyTrace.h"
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

using vektest::fromBase64;
using vektest::SoftKeyProvider;

const vektest::SoftKeyStoreLayout& storeLayout();

// Rewrites `path` in place and puts its times back, as a rewrite of the same size
// within one timestamp tick would leave inode, size and times (checked, with gtest).
void rewriteKeepingTimes(const std::string& path, const std::string& content);

// OpenSSL's view of a stored certificate.
struct CertFacts {
    std::shared_ptr<X509> cert;
    std::string serialHex;  // upper case
};
CertFacts certFacts(const std::string& root, const std::string& device, const std::string& name);
// The first prime of the RSA key stored at `keyPath` under `pin`, as the provider keeps it
// in memory (native byte order), to look for it there; empty when the key does not open.
std::vector<unsigned char> rsaPrime(const std::string& keyPath, const char* pin);
std::shared_ptr<X509> certFromBase64(const std::wstring& base64);
std::string narrow(const wchar_t* text);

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
    // A PIN operation on `dm` for the device holding the certificate of `serial`.
    static ULONG pinOp(IVEKDeviceManager* dm, const std::string& serial, VEK_PIN_CODE_OPER_TYPE op, const char* current,
                       const char* next = nullptr, VEK_PIN_CODE_TYPE type = VEK_PIN_CODE_TYPE_USER);
    // The user PIN's retries left there.
    static int remainingRetries(IVEKDeviceManager* dm, const std::string& serial);

    vektest::TempDir dir_;  // the test's own files, beside the store
    std::unique_ptr<vektest::SoftKeyStore> store_;
    std::string root_;
    KeyList defaultKeys_;
    std::vector<std::unique_ptr<CSmartObjPtr<IVEKDeviceManager>>> held_;
};

}  // namespace sktest
