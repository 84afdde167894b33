/*
 * Builds the software-key store the tests run against, along with the StoreTest fixture around it.
 * storeLayout describes two tokens and their certificates, and finishStore adds the ones the table
 * cannot express. SetUp creates the store from that layout and prepares a default key list naming
 * both tokens' libraries. manager hands out device managers that the fixture keeps until TearDown,
 * which releases them, checks that the provider has no live objects left, and only then deletes
 * the store. The other helpers convert wide strings to UTF-8, parse certificates, and find a
 * certificate's listed record by its serial number.
 */
#include "SoftKeyHarness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstring>
#include <filesystem>

namespace sktest {

namespace fs = std::filesystem;

namespace {

// The certificates the table cannot make: one issued by "rsa", and one stored
// without its key (made on a scratch device and imported alone).
void finishStore(const vektest::SoftKeyTool& tool) {
    // Runs after the table's certificates exist, since "issued" is signed with tokA's rsa
    // certificate and key files.
    const std::string a = tool.dir() + "/tokA";
    tool.run({"generate", "tokA", "issued", "--pin", kPinA, "--subject", "CN=Erin Issued,O=Test Org,C=CN",
              "--issuer-cert", a + "/rsa.crt", "--issuer-key", a + "/rsa.key"});
    // A scratch device is made with tokA's PIN and an SM2 pair is generated on it. Only its
    // certificate is imported into tokA as "certonly", and the scratch device is then removed, so
    // tokA lists a certificate whose key it does not hold.
    tool.run({"init", "scratch", "--pin", kPinA});
    tool.run({"generate", "scratch", "nokey", "--pin", kPinA, "--alg", "sm2", "--subject",
              "CN=Frank NoKey,O=Test Org,C=CN"});
    tool.run({"import", "tokA", "certonly", "--cert", tool.dir() + "/scratch/nokey.crt"});
    fs::remove_all(tool.dir() + "/scratch");
}

}  // namespace

const vektest::SoftKeyStoreLayout& storeLayout() {
    // Built once on first call and shared by every test. tokA allows 5 PIN retries, which the
    // tests read back; tokB is a P11 device carrying PV01, the same value SetUp passes as the PVID
    // for kLibB.
    static const vektest::SoftKeyStoreLayout layout{
        "softkey",
        {{"tokA", kPinA, {"--max-retries", "5", "--label", "Token A"}},
         {"tokB", kPinB, {"--type", "P11", "--libname", kLibB}, "PV01"}},
        {{"tokA", "rsa", "rsa2048", "CN=Alice RSA,O=Test Org,C=CN,emailAddress=alice@example.com", "sign"},
         {"tokA", "sm2", "sm2", "CN=Bob SM2,O=Test Org,C=CN", "sign"},
         {"tokA", "enc", "rsa2048", "CN=Carol Enc,O=Test Org,C=CN", "encrypt"},
         {"tokA", "expired", "rsa2048", "CN=Dave Old,O=Test Org,C=CN", "sign", {"--expired"}},
         {"tokB", "other", "sm2", "CN=Grace Other,O=Other Org,C=CN", "sign"}},
        finishStore};
    return layout;
}

// Replaces a file's content in place: the same inode is truncated and rewritten, then the access
// and modification times read beforehand are restored. The new content must have the old size, so
// the change shows only in the bytes. Because ASSERT macros return from this void function, a
// failed step leaves the remaining steps undone.
void rewriteKeepingTimes(const std::string& path, const std::string& content) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    // utimensat takes the access time first, then the modification time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size) << "the new content must keep the size";
}

// Encodes each wchar_t value as UTF-8 in one to four bytes, depending on its magnitude. For
// example, 0xE9 is below 0x800, so it becomes 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29). A
// null pointer yields an empty string.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        const unsigned long c = static_cast<unsigned long>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The deleter is X509_free; the shared_ptr holds null when the DER does not parse.
std::shared_ptr<X509> certFromBase64(const std::wstring& base64) {
    const std::vector<unsigned char> der = vektest::fromBase64(narrow(base64.c_str()));
    const unsigned char* p = der.data();
    return std::shared_ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// serialHex stays empty when the stored certificate is not found.
CertFacts certFacts(const std::string& root, const std::string& device, const std::string& name) {
    CertFacts facts;
    facts.cert = vektest::storedCertificate(root, device, name);
    if (facts.cert) facts.serialHex = vektest::serialHex(facts.cert.get());
    return facts;
}

// Reads a PEM private key, decrypting it with pin as the passphrase, and returns its first prime
// factor in native byte order. The vector is empty if the key cannot be read or yields no such
// factor.
std::vector<unsigned char> rsaPrime(const std::string& keyPath, const char* pin) {
    const std::string pem = vektest::readFile(keyPath);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(pin));
    BIO_free(bio);
    BIGNUM* prime = nullptr;
    std::vector<unsigned char> bytes;
    if (key && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1, &prime) == 1) {
        bytes.resize(static_cast<size_t>(BN_num_bytes(prime)));
        BN_bn2nativepad(prime, bytes.data(), static_cast<int>(bytes.size()));
    }
    // BN_clear_free wipes the prime before freeing it, and both frees accept null.
    BN_clear_free(prime);
    EVP_PKEY_free(key);
    return bytes;
}

// Builds one key-list entry for a crypto library; PVIDEnable is set only when a PVID is given.
tag_VEK_KEY_INFO_EX keyRecord(const char* library, VEK_CRYPTO_INTERFACE_TYPE type, VEK_HASH_ALG rsaHash,
                              VEK_HASH_ALG sm2Hash, const char* pvid) {
    tag_VEK_KEY_INFO_EX key;
    key.CryptoInterfaceType = type;
    // Copies at most size - 1 bytes, so a long name is cut short.
    strncpy(key.InterfaceLibName, library, sizeof(key.InterfaceLibName) - 1);
    key.LibVersion = 7;
    key.RSAHashALg = rsaHash;
    key.SM2HashALg = sm2Hash;
    if (pvid) {
        key.PVIDEnable = TRUE;
        strncpy(key.PVID, pvid, sizeof(key.PVID) - 1);
    }
    return key;
}

void StoreTest::SetUp() {
    store_ = std::make_unique<vektest::SoftKeyStore>(storeLayout());
    root_ = store_->path();
    // Default key list: tokA's SKF library with SHA-1 for RSA and SM3 for SM2, and tokB's P11
    // library with unknown hashes and PVID PV01.
    defaultKeys_.AddItem(keyRecord(kLibA, VEK_CRYPTO_INTERFACE_TYPE_SKF, VEK_HASH_ALG_SHA1, VEK_HASH_ALG_SM3));
    defaultKeys_.AddItem(
        keyRecord(kLibB, VEK_CRYPTO_INTERFACE_TYPE_P11, VEK_HASH_ALG_UNKNOWN, VEK_HASH_ALG_UNKNOWN, "PV01"));
}

void StoreTest::TearDown() {
    // Managers are released first so the provider's live count can reach zero before it is
    // checked; the store is deleted last.
    held_.clear();
    EXPECT_EQ(SoftKeyProvider::shared().liveObjects(), 0) << "a provider object was not released";
    store_.reset();
}

IVEKDeviceManager* StoreTest::manager(KeyList* keys) {
    // Each CSmartObjPtr sits behind a unique_ptr so its address stays fixed as held_ grows, and
    // the raw pointer returned stays valid until TearDown. A null keys argument selects the
    // default key list.
    held_.push_back(std::make_unique<CSmartObjPtr<IVEKDeviceManager>>());
    CSmartObjPtr<IVEKDeviceManager>& dm = *held_.back();
    dm = SoftKeyProvider::shared().newDeviceManager();
    EXPECT_NE(static_cast<IVEKDeviceManager*>(dm), nullptr);
    EXPECT_EQ(dm->AddKeyEx(keys ? keys : &defaultKeys_, TRUE), 0UL);
    EXPECT_EQ(dm->Initialize(SoftKeyProvider::shared().binding()), 0UL);
    return dm;
}

std::vector<tag_VEK_CERT_INFO> StoreTest::list(IVEKDeviceManager* dm,
                                               const std::vector<tag_VEK_CERT_FILTER_ITEM>& filters) {
    // An empty filter vector lists every certificate.
    FilterList filterList;
    for (const auto& f : filters) filterList.AddItem(f);
    CertList certs;
    EXPECT_EQ(dm->GetCertList(&filterList, &certs), 0UL);
    std::vector<tag_VEK_CERT_INFO> out;
    for (LONG i = 0; i < certs.GetCount(); ++i) out.push_back(certs.GetItem(static_cast<int>(i)));
    return out;
}

// The serial comes from the stored certificate file for device and name, and is compared with each
// listed record's serial after narrowing. If none matches, the test is marked failed and an empty
// record is returned.
tag_VEK_CERT_INFO StoreTest::record(IVEKDeviceManager* dm, const std::string& name, const std::string& device) {
    const std::string serial = certFacts(root_, device, name).serialHex;
    for (const auto& cert : list(dm, {})) {
        if (narrow(cert.SerialNumber) == serial) return cert;
    }
    ADD_FAILURE() << "certificate " << name << " not listed";
    return tag_VEK_CERT_INFO();
}

void StoreTest::writeUiConf(const std::string& text) { store_->writeUiConf(text); }

std::string StoreTest::traceLog() const { return vektest::softKeyTrace(root_); }

ULONG StoreTest::pinOp(IVEKDeviceManager* dm, const std::string& serial, VEK_PIN_CODE_OPER_TYPE op, const char* current,
                       const char* next, VEK_PIN_CODE_TYPE type) {
    // No PIN info is requested, hence the null last argument.
    return dm->KeyPinCodeHandleByCertSN(op, serial.c_str(), type, current, next, nullptr);
}

int StoreTest::remainingRetries(IVEKDeviceManager* dm, const std::string& serial) {
    // info starts zeroed, so a failing call reads as 0 retries in addition to the recorded
    // failure.
    VEK_PIN_INFO info = {};
    EXPECT_EQ(dm->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial.c_str(), VEK_PIN_CODE_TYPE_USER,
                                           nullptr, nullptr, &info),
              0UL);
    return info.RemainRetryCount;
}

}  // namespace sktest
