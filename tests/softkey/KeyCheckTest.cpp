// Keys checked before use: the PIN is checked against the state's verifier before any
// key is decrypted, so a key file that cannot serve its certificate (damaged, under
// another PIN, unencrypted, or another certificate's key) is a key error logged with
// its file, never a retry, and never a signature.
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <functional>

using namespace sktest;

namespace {

using namespace VekError;

struct DamagedKey {
    const char* name;
    // The content planted as tokA/rsa.key, made from the store at `root`.
    std::function<std::string(const std::string& root)> content;
    const char* reason;  // of the trace line
};

void PrintTo(const DamagedKey& key, std::ostream* out) { *out << key.name; }

std::string openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const vektest::ProcessResult result = vektest::runProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

const DamagedKey kDamagedKeys[] = {
    {"Truncated",
     [](const std::string& root) {
         const std::string key = vektest::readFile(root + "/tokA/rsa.key");
         return key.substr(0, key.size() / 2);
     },
     "unreadable"},
    {"Empty", [](const std::string&) { return std::string(); }, "unreadable"},
    {"Random",
     [](const std::string&) {
         std::string bytes(1200, '\0');
         unsigned value = 12345;
         for (char& c : bytes) c = static_cast<char>((value = value * 1103515245u + 12345u) >> 16);
         return bytes;
     },
     "unreadable"},
    {"UnderAnotherPin", [](const std::string& root) { return vektest::readFile(root + "/tokB/other.key"); },
     "unreadable"},
    // The right key in the clear: it would sign with any PIN.
    {"Unencrypted",
     [](const std::string& root) {
         return openssl({"pkey", "-in", root + "/tokA/rsa.key", "-passin", std::string("pass:") + kPinA});
     },
     "unreadable"},
    // Under the right PIN, but the key of another certificate: its signature would not verify.
    {"AnotherCertificatesKey", [](const std::string& root) { return vektest::readFile(root + "/tokA/issued.key"); },
     "mismatch"},
};

class KeyChecks : public StoreTest, public ::testing::WithParamInterface<DamagedKey> {
protected:
    ULONG signWith(const std::string& name, const wchar_t* pin, CSmartBuffer& signature) {
        IVEKDeviceManager* dm = manager();
        tag_VEK_CERT_INFO cert = record(dm, name);
        EXPECT_EQ(dm->SetPinCode(VEK_PIN_CODE_TYPE_USER, const_cast<wchar_t*>(pin), &cert), 0UL);
        BYTE data[] = {1, 2, 3};
        return dm->P1Sign(&cert, name == "sm2" ? VEK_HASH_ALG_SM3 : VEK_HASH_ALG_SHA256, data, sizeof(data),
                          &signature);
    }
    ULONG pinOp(VEK_PIN_CODE_OPER_TYPE op, const char* pin, VEK_PIN_INFO* info = nullptr) {
        const std::string serial = certFacts(root_, "tokA", "rsa").serialHex;
        return manager()->KeyPinCodeHandleByCertSN(op, serial.c_str(), VEK_PIN_CODE_TYPE_USER, pin, nullptr, info);
    }
    int remaining() {
        VEK_PIN_INFO info = {};
        EXPECT_EQ(pinOp(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, nullptr, &info), 0UL);
        return info.RemainRetryCount;
    }
};

TEST_P(KeyChecks, RightPinGivesAKeyErrorNeverARetryNorASignature) {
    const DamagedKey& c = GetParam();
    const std::string keyPath = root_ + "/tokA/rsa.key";
    vektest::writeFile(keyPath, c.content(root_));

    CSmartBuffer signature;
    EXPECT_EQ(signWith("rsa", L"1234", signature), kFailed);
    EXPECT_EQ(signature.GetSize(), 0u);
    EXPECT_EQ(remaining(), 5) << "a right PIN is never counted as wrong";
    const auto errors = vektest::softKeyTraceEvents(root_, "keyerror");
    ASSERT_EQ(errors.size(), 1u) << traceLog();
    EXPECT_EQ(vektest::traceField(errors[0], "file"), keyPath);
    EXPECT_EQ(vektest::traceField(errors[0], "reason"), c.reason);

    // The PIN itself is right, and the device's other keys go on signing.
    EXPECT_EQ(pinOp(VEK_PIN_CODE_OPER_TYPE_LOGIN, kPinA), 0UL);
    CSmartBuffer other;
    EXPECT_EQ(signWith("sm2", L"1234", other), 0UL);
    EXPECT_GT(other.GetSize(), 0u);

    // A wrong PIN is refused before the key is looked at, and counts as before.
    CSmartBuffer refused;
    EXPECT_EQ(signWith("rsa", L"4321", refused), kPinIncorrect);
    EXPECT_EQ(refused.GetSize(), 0u);
    EXPECT_EQ(remaining(), 4);
    EXPECT_EQ(vektest::softKeyTraceEvents(root_, "keyerror").size(), 1u) << "a wrong PIN opens no key";
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyChecks, ::testing::ValuesIn(kDamagedKeys),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
