#include "SoftKeyHarness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace sktest {

namespace fs = std::filesystem;

namespace {

void mustRun(const std::vector<std::string>& args) {
    const vektest::ProcessResult result = runSoftkey(args);
    if (!result.exited || result.exitCode != 0)
        throw std::runtime_error("softkey failed: " + args[2] + ": " + result.output);
}

void buildTemplate(const std::string& root) {
    const std::string a = root + "/tokA";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", root});
        mustRun(args);
    };
    run({"init", "tokA", "--pin", kPinA, "--max-retries", "5", "--label", "Token A"});
    run({"generate", "tokA", "rsa", "--pin", kPinA, "--subject",
         "CN=Alice RSA,O=Test Org,C=CN,emailAddress=alice@example.com"});
    run({"generate", "tokA", "sm2", "--pin", kPinA, "--alg", "sm2", "--subject", "CN=Bob SM2,O=Test Org,C=CN"});
    run({"generate", "tokA", "enc", "--pin", kPinA, "--usage", "encrypt", "--subject", "CN=Carol Enc,O=Test Org,C=CN"});
    run({"generate", "tokA", "expired", "--pin", kPinA, "--expired", "--subject", "CN=Dave Old,O=Test Org,C=CN"});
    run({"generate", "tokA", "issued", "--pin", kPinA, "--subject", "CN=Erin Issued,O=Test Org,C=CN", "--issuer-cert",
         a + "/rsa.crt", "--issuer-key", a + "/rsa.key"});
    run({"init", "scratch", "--pin", kPinA});
    run({"generate", "scratch", "nokey", "--pin", kPinA, "--alg", "sm2", "--subject", "CN=Frank NoKey,O=Test Org,C=CN"});
    run({"import", "tokA", "certonly", "--cert", root + "/scratch/nokey.crt"});
    fs::remove_all(root + "/scratch");
    run({"init", "tokB", "--pin", kPinB, "--type", "P11", "--libname", kLibB});
    std::string ini = vektest::readFile(root + "/tokB/token.ini");
    vektest::writeFile(root + "/tokB/token.ini", ini + "pvid=PV01\n");
    run({"generate", "tokB", "other", "--pin", kPinB, "--alg", "sm2", "--subject", "CN=Grace Other,O=Other Org,C=CN"});
}

class Binding : public IVEKUsbKeyClass {
public:
    IVEKDeviceSet* CreateDeviceSetInstance(VEK_CRYPTO_INTERFACE_TYPE) override { return nullptr; }
    IVEKCertificate* CreateCertificateInstance() override { return nullptr; }
    IVEKKeyAuxClass* CreateAuxClassInstance() override { return Provider::get().newAuxClass(); }
    IVEKKeyDisplayCertUIEx* CreateCertUIInstance() override { return Provider::get().newCertUI(); }
    IVEKDeviceManager* CreateDeviceManagerInstance() override { return Provider::get().newDeviceManager(); }
    IVEKCallQueue* CreateCallQueueInstance() override { return Provider::get().newCallQueue(); }
    IVEKSessionKey* CreateSessionKeyInstance() override { return nullptr; }
    IVEKTokenPrivileges* CreateTokenPrivilegesInstance() override { return nullptr; }
    IVEKDevice* CreateDeviceInstance(IVEKDeviceSet*) override { return nullptr; }
    IVEKApplication* CreateApplicationInstance(IVEKDevice*) override { return nullptr; }
    IVEKHashKey* CreateHashKeyInstance(IVEKDevice*) override { return nullptr; }
    IVEKContainer* CreateContainerInstance(IVEKDevice*, IVEKApplication*, IVEKHashKey*) override { return nullptr; }
};

template <typename T>
T symbol(void* handle, const char* name) {
    void* address = dlsym(handle, name);
    if (!address) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<T>(address);
}

}  // namespace

const std::string& templateStore() {
    static const std::string root = [] {
        const std::string base = vektest::builtFile("softkey-fixture");
        const std::string ready = base + "/ready";
        const int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        flock(lock, LOCK_EX);
        struct stat tool, marker;
        const bool fresh = stat(ready.c_str(), &marker) == 0 &&
                           stat(vektest::builtFile("softkey").c_str(), &tool) == 0 && marker.st_mtime >= tool.st_mtime;
        if (!fresh) {
            fs::remove_all(base);
            fs::create_directories(base + "/store");
            buildTemplate(base + "/store");
            vektest::writeFile(ready, "1");
        }
        close(lock);
        return base + "/store";
    }();
    return root;
}

void rewriteKeepingTimes(const std::string& path, const std::string& content) {
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size) << "the new content must keep the size";
}

void copyTree(const std::string& from, const std::string& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

vektest::ProcessResult runSoftkey(const std::vector<std::string>& args) {
    std::vector<std::string> argv{vektest::builtFile("softkey")};
    argv.insert(argv.end(), args.begin(), args.end());
    return vektest::runProcess(argv);
}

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

std::vector<unsigned char> fromBase64(const std::string& base64) {
    std::vector<unsigned char> out(base64.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                  static_cast<int>(base64.size()));
    if (n < 0) return {};
    size_t length = static_cast<size_t>(n);
    for (size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i) --length;
    out.resize(length);
    return out;
}

std::shared_ptr<X509> certFromBase64(const std::wstring& base64) {
    const std::vector<unsigned char> der = fromBase64(narrow(base64.c_str()));
    const unsigned char* p = der.data();
    return std::shared_ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

CertFacts certFacts(const std::string& root, const std::string& device, const std::string& name) {
    CertFacts facts;
    FILE* file = fopen((root + "/" + device + "/" + name + ".crt").c_str(), "r");
    if (!file) return facts;
    facts.cert.reset(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
    fclose(file);
    if (!facts.cert) return facts;
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(facts.cert.get()), nullptr);
    char* hex = BN_bn2hex(serial);
    facts.serialHex = hex;
    OPENSSL_free(hex);
    BN_free(serial);
    return facts;
}

Provider::Provider() {
    handle_ = dlopen(vektest::builtFile("libVEKCrypto64.so").c_str(), RTLD_NOW);
    if (!handle_) throw std::runtime_error(dlerror());
    deviceManager_ = symbol<PCreateUsbKeyInstance_DeviceManager>(handle_, "CreateUsbKeyInstance_DeviceManager");
    certUI_ = symbol<PCreateUsbKeyInstance_CertUI>(handle_, "CreateUsbKeyInstance_CertUI");
    auxClass_ = symbol<PCreateUsbKeyInstance_AuxClass>(handle_, "CreateUsbKeyInstance_AuxClass");
    callQueue_ = symbol<PCreateUsbKeyInstance_CallQueue>(handle_, "CreateUsbKeyInstance_CallQueue");
    liveObjects_ = symbol<long (*)()>(handle_, "VEKSoftKey_LiveObjectCount");
    binding_ = std::make_unique<Binding>();
}

Provider& Provider::get() {
    static Provider* provider = new Provider;  // stays loaded for the whole test program
    return *provider;
}

tag_VEK_KEY_INFO_EX keyRecord(const char* library, VEK_CRYPTO_INTERFACE_TYPE type, VEK_HASH_ALG rsaHash,
                              VEK_HASH_ALG sm2Hash, const char* pvid) {
    tag_VEK_KEY_INFO_EX key;
    key.CryptoInterfaceType = type;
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
    root_ = dir_.file("store");
    copyTree(templateStore(), root_);
    setenv("VEK_SOFTKEY_DIR", root_.c_str(), 1);
    defaultKeys_.AddItem(keyRecord(kLibA, VEK_CRYPTO_INTERFACE_TYPE_SKF, VEK_HASH_ALG_SHA1, VEK_HASH_ALG_SM3));
    defaultKeys_.AddItem(keyRecord(kLibB, VEK_CRYPTO_INTERFACE_TYPE_P11, VEK_HASH_ALG_UNKNOWN, VEK_HASH_ALG_UNKNOWN, "PV01"));
}

void StoreTest::TearDown() {
    held_.clear();
    EXPECT_EQ(Provider::get().liveObjects(), 0) << "a provider object was not released";
    unsetenv("VEK_SOFTKEY_DIR");
}

IVEKDeviceManager* StoreTest::manager(KeyList* keys) {
    held_.push_back(std::make_unique<CSmartObjPtr<IVEKDeviceManager>>());
    CSmartObjPtr<IVEKDeviceManager>& dm = *held_.back();
    dm = Provider::get().newDeviceManager();
    EXPECT_NE(static_cast<IVEKDeviceManager*>(dm), nullptr);
    EXPECT_EQ(dm->AddKeyEx(keys ? keys : &defaultKeys_, TRUE), 0UL);
    EXPECT_EQ(dm->Initialize(Provider::get().binding()), 0UL);
    return dm;
}

std::vector<tag_VEK_CERT_INFO> StoreTest::list(IVEKDeviceManager* dm,
                                               const std::vector<tag_VEK_CERT_FILTER_ITEM>& filters) {
    FilterList filterList;
    for (const auto& f : filters) filterList.AddItem(f);
    CertList certs;
    EXPECT_EQ(dm->GetCertList(&filterList, &certs), 0UL);
    std::vector<tag_VEK_CERT_INFO> out;
    for (LONG i = 0; i < certs.GetCount(); ++i) out.push_back(certs.GetItem(static_cast<int>(i)));
    return out;
}

tag_VEK_CERT_INFO StoreTest::record(IVEKDeviceManager* dm, const std::string& name, const std::string& device) {
    const std::string serial = certFacts(root_, device, name).serialHex;
    for (const auto& cert : list(dm, {})) {
        if (narrow(cert.SerialNumber) == serial) return cert;
    }
    ADD_FAILURE() << "certificate " << name << " not listed";
    return tag_VEK_CERT_INFO();
}

void StoreTest::writeUiConf(const std::string& text) { vektest::writeFile(root_ + "/ui.conf", text); }

std::string StoreTest::traceLog() const {
    return vektest::fileExists(root_ + "/trace.log") ? vektest::readFile(root_ + "/trace.log") : std::string();
}

}  // namespace sktest
