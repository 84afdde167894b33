// A right PIN is proved once per process, not at every signature: the provider keeps the
// proof and the keys it opened, in locked memory, until the device's state or a kept
// key's file changes (whoever changed it), the PIN changes, the keys sit unused too long,
// the process forks or the provider goes. A wrong PIN never matches what was kept and
// counts down exactly as before. The trace counts every run of the verifier ("pincheck")
// and every key opened ("keyopen").
#include "Codes.h"
#include "DevicePins.h"
#include "KeptKey.h"
#include "KeyFile.h"
#include "MemoryMaps.h"
#include "PinSession.h"
#include "Signer.h"
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

using namespace sktest;

namespace {

using namespace VekError;
using Bytes = std::vector<unsigned char>;

class Session : public StoreTest {
public:
    using StoreTest::manager;

    void SetUp() override {
        StoreTest::SetUp();
        dm_ = manager();
        serial_ = certFacts(root_, "tokA", "rsa").serialHex;
    }

    // Signs fresh data with certificate `name` on `dm`, under the PIN kept for it there;
    // a signature made is checked with OpenSSL.
    ULONG sign(IVEKDeviceManager* dm, const char* pin, const std::string& name = "rsa") {
        tag_VEK_CERT_INFO cert = record(dm, name);
        std::wstring widePin(pin, pin + std::strlen(pin));
        EXPECT_EQ(dm->SetPinCode(VEK_PIN_CODE_TYPE_USER, &widePin[0], &cert), 0UL);
        const std::string data = "signature " + std::to_string(++signatures_);
        CSmartBuffer buffer;
        const bool sm2 = name == "sm2";
        const ULONG code = dm->P1Sign(&cert, sm2 ? VEK_HASH_ALG_SM3 : VEK_HASH_ALG_SHA256,
                                      reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), data.size(), &buffer);
        if (code == 0) {
            const Bytes signature(buffer.GetBytes(), buffer.GetBytes() + buffer.GetSize());
            EXPECT_TRUE(
                vektest::verifyP1(narrow(cert.CertBase64), vektest::bytesOf(data), signature, sm2 ? "SM3" : "SHA256"));
        }
        return code;
    }
    ULONG pinOp(IVEKDeviceManager* dm, VEK_PIN_CODE_OPER_TYPE op, const char* current, const char* next = nullptr,
                VEK_PIN_CODE_TYPE type = VEK_PIN_CODE_TYPE_USER) {
        return StoreTest::pinOp(dm, serial_, op, current, next, type);
    }
    int remaining() { return remainingRetries(dm_, serial_); }
    // Runs `body` with a device manager of its own in another process; its result is the code.
    ULONG inAnotherProcess(const std::function<ULONG(Session&, IVEKDeviceManager*)>& body) {
        const auto child = vektest::runInChild([&] {
            CSmartObjPtr<IVEKDeviceManager> dm;
            dm = SoftKeyProvider::shared().newDeviceManager();
            dm->AddKeyEx(&defaultKeys_, TRUE);
            const ULONG code = body(*this, dm);
            return code == 0 ? 0 : code == kPinIncorrect ? 1 : code == kPinLocked ? 2 : 3;
        });
        const ULONG codes[] = {0, kPinIncorrect, kPinLocked, kFailed};
        return child.exited && child.exitCode >= 0 && child.exitCode <= 3 ? codes[child.exitCode] : kFailed;
    }

    // Verifier runs and keys opened by this process so far.
    size_t proofs() const { return traced("pincheck"); }
    size_t keysOpened() const { return traced("keyopen"); }

protected:
    size_t traced(const std::string& event) const {
        size_t count = 0;
        for (const std::string& line : vektest::softKeyTraceEvents(root_, event))
            count += vektest::traceField(line, "pid") == std::to_string(getpid());
        return count;
    }
    // Where the RSA key's prime lies in the mappings wiped on fork. The stores of a test
    // program share their keys, and earlier tests of the same process may have left
    // theirs: tests compare before and after.
    std::set<const void*> keptPrime() const {
        return vektest::findInMappings(rsaPrime(root_ + "/tokA/rsa.key", kPinA), "wf");
    }
    std::vector<const void*> keptSince(const std::set<const void*>& before) const {
        std::vector<const void*> added;
        for (const void* at : keptPrime())
            if (!before.count(at)) added.push_back(at);
        return added;
    }

    IVEKDeviceManager* dm_ = nullptr;
    std::string serial_;
    int signatures_ = 0;
};

TEST_F(Session, ARightPinIsProvedOnceForEveryManagerOfTheProcess) {
    EXPECT_EQ(sign(dm_, kPinA), 0UL);
    EXPECT_EQ(proofs(), 1u);
    EXPECT_EQ(keysOpened(), 1u);
    EXPECT_EQ(sign(dm_, kPinA), 0UL);
    IVEKDeviceManager* other = manager();
    EXPECT_EQ(sign(other, kPinA), 0UL);
    EXPECT_EQ(proofs(), 1u) << "another handle giving the same PIN reuses the proof";
    EXPECT_EQ(keysOpened(), 1u) << "and the key";

    // A login is proved by the same proof; another key of the device is opened once.
    EXPECT_EQ(pinOp(manager(), VEK_PIN_CODE_OPER_TYPE_LOGIN, kPinA), 0UL);
    EXPECT_EQ(sign(other, kPinA, "sm2"), 0UL);
    EXPECT_EQ(sign(dm_, kPinA, "sm2"), 0UL);
    EXPECT_EQ(proofs(), 1u);
    EXPECT_EQ(keysOpened(), 2u);
    EXPECT_EQ(remaining(), 5);
}

TEST_F(Session, AWrongPinNeverMatchesAndCountsDownAsBefore) {
    ASSERT_EQ(sign(dm_, kPinA), 0UL);
    for (int left = 4; left >= 1; --left) {
        EXPECT_EQ(sign(dm_, "4321"), kPinIncorrect);
        EXPECT_EQ(remaining(), left);
        EXPECT_EQ(dm_->GetPinRetryTimes(), left);
    }
    EXPECT_EQ(proofs(), 5u) << "every wrong PIN runs the verifier";
    EXPECT_NE(vektest::softKeyTraceEvents(root_, "pincheck").back().find(" result=wrong"), std::string::npos);
    EXPECT_EQ(sign(dm_, kPinA), 0UL) << "the right PIN still signs";
    EXPECT_EQ(proofs(), 6u) << "and is proved again: the wrong ones changed the state";
    EXPECT_EQ(remaining(), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sign(dm_, "4321"), kPinIncorrect);
    EXPECT_EQ(sign(manager(), "9999"), kPinLocked);
    EXPECT_EQ(remaining(), 0);
    EXPECT_EQ(sign(dm_, kPinA), kPinLocked) << "nothing kept outlives a lock-out";
    EXPECT_EQ(pinOp(manager(), VEK_PIN_CODE_OPER_TYPE_LOGIN, kPinA), kPinLocked);
}

// Something changes the device after a signature; the next signature proves the PIN again.
struct DeviceChange {
    const char* name;
    std::function<void(Session&)> change;
    const char* pinAfter;    // the PIN that signs afterwards
    const char* pinRefused;  // a PIN that no longer signs (kPinIncorrect), or null
};

void PrintTo(const DeviceChange& c, std::ostream* out) { *out << c.name; }

class SessionEnds : public Session, public ::testing::WithParamInterface<DeviceChange> {
public:
    void changePin(IVEKDeviceManager* dm) {
        ASSERT_EQ(pinOp(dm, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, kPinA, "4321"), 0UL);
    }
    void changeAdminPin() {
        ASSERT_EQ(pinOp(manager(), VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, kPinA, "86420", VEK_PIN_CODE_TYPE_ADMIN), 0UL);
    }
    void changeElsewhere(const std::function<ULONG(Session&, IVEKDeviceManager*)>& body, ULONG expected) {
        EXPECT_EQ(inAnotherProcess(body), expected);
    }
    // The same key under the same PIN, sealed anew: other bytes, same key.
    void resealKey() {
        const std::string path = root_ + "/tokA/rsa.key";
        const auto result = vektest::runProcess({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", path,
                                                 "-passin", std::string("pass:") + kPinA, "-passout",
                                                 std::string("pass:") + kPinA, "-out", path + ".new"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }
    // The state with a retry counter rewritten in place, keeping size, inode and times.
    void rewriteStateInPlace() {
        const std::string path = root_ + "/tokA/state";
        std::string state = vektest::readFile(path);
        const size_t at = state.find("admin_retries=5");
        ASSERT_NE(at, std::string::npos) << state;
        state[at + 14] = '4';
        rewriteKeepingTimes(path, state);
    }
};

const DeviceChange kDeviceChanges[] = {
    {"PinChangedHere", [](Session& s) { static_cast<SessionEnds&>(s).changePin(s.manager()); }, "4321", kPinA},
    {"PinChangedByAnotherProcess",
     [](Session& s) {
         static_cast<SessionEnds&>(s).changeElsewhere(
             [](Session& t, IVEKDeviceManager* dm) {
                 return t.pinOp(dm, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, kPinA, "4321");
             },
             0UL);
     },
     "4321", kPinA},
    {"WrongPinInAnotherProcess",
     [](Session& s) {
         static_cast<SessionEnds&>(s).changeElsewhere(
             [](Session& t, IVEKDeviceManager* dm) { return t.pinOp(dm, VEK_PIN_CODE_OPER_TYPE_LOGIN, "0000"); },
             kPinIncorrect);
     },
     kPinA, nullptr},
    {"AdminPinChanged", [](Session& s) { static_cast<SessionEnds&>(s).changeAdminPin(); }, kPinA, nullptr},
    {"StateRewrittenInPlace", [](Session& s) { static_cast<SessionEnds&>(s).rewriteStateInPlace(); }, kPinA, nullptr},
    {"KeyFileReplaced", [](Session& s) { static_cast<SessionEnds&>(s).resealKey(); }, kPinA, nullptr},
};

TEST_P(SessionEnds, TheNextSignatureProvesThePinAgain) {
    const DeviceChange& c = GetParam();
    ASSERT_EQ(sign(dm_, kPinA), 0UL);
    ASSERT_EQ(sign(dm_, kPinA), 0UL);
    ASSERT_EQ(proofs(), 1u);
    ASSERT_EQ(keysOpened(), 1u);
    c.change(*this);
    if (c.pinRefused) {
        EXPECT_EQ(pinOp(manager(), VEK_PIN_CODE_OPER_TYPE_LOGIN, c.pinRefused), kPinIncorrect)
            << "the old PIN no longer logs in";
        EXPECT_EQ(sign(manager(), c.pinRefused), kPinIncorrect) << "nor signs";
        EXPECT_EQ(remaining(), 3);
    }
    const size_t proofsBefore = proofs();
    const size_t keysBefore = keysOpened();
    EXPECT_EQ(sign(manager(), c.pinAfter), 0UL);
    EXPECT_EQ(proofs(), proofsBefore + 1) << "proved again after " << c.name;
    EXPECT_EQ(keysOpened(), keysBefore + 1) << "the key opened again after " << c.name;
    EXPECT_EQ(remaining(), 5);
    EXPECT_EQ(sign(manager(), c.pinAfter), 0UL);
    EXPECT_EQ(proofs(), proofsBefore + 1) << "and kept from then on";
}

INSTANTIATE_TEST_SUITE_P(Changes, SessionEnds, ::testing::ValuesIn(kDeviceChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Session, KeptKeysLiveInLockedPagesThatCoreDumpsLeaveOut) {
    ASSERT_FALSE(rsaPrime(root_ + "/tokA/rsa.key", kPinA).empty());
    const auto before = keptPrime();
    ASSERT_EQ(sign(dm_, kPinA), 0UL);
    const auto kept = keptSince(before);
    ASSERT_EQ(kept.size(), 1u) << "the key is kept once";
    const auto mapping = vektest::mappingOf(kept[0]);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->lockedKb, mapping->sizeKb()) << "every page of it locked";
    EXPECT_TRUE(mapping->has("dd")) << "left out of core dumps";

    // A PIN change wipes it, and nothing of it stays mapped.
    ASSERT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, kPinA, "4321"), 0UL);
    EXPECT_TRUE(keptSince(before).empty());
}

TEST_F(Session, AForkedChildKeepsNothingAndProvesThePinItself) {
    ASSERT_EQ(sign(dm_, kPinA), 0UL);
    ASSERT_FALSE(keptPrime().empty());
    const auto child = vektest::runInChild([&] {
        if (!keptPrime().empty()) return 1;  // its copies of kept pages read as zeros
        if (sign(manager(), kPinA) != 0 || proofs() != 1 || keysOpened() != 1) return 2;
        return 0;
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(sign(dm_, kPinA), 0UL);
    EXPECT_EQ(proofs(), 1u) << "the parent keeps its own";
}

// The idle limit, on a clock the test moves, through the PIN checks the provider makes.
TEST_F(Session, KeysUnusedForTheIdleLimitAreWiped) {
    std::chrono::nanoseconds now{};
    softkey::PinSession session([&] { return now; });
    softkey::Device device;
    std::string error;
    ASSERT_TRUE(softkey::Device::open(root_ + "/tokA", device, error)) << error;
    softkey::CertEntry entry;
    ASSERT_TRUE(device.findCertificate("rsa", entry));
    const auto signWithSession = [&] {
        softkey::PKeyPtr key;
        return softkey::verifyUserPin(device, &entry, softkey::Secret(kPinA), &key, &session) == 0 && key;
    };

    ASSERT_TRUE(signWithSession());
    now += softkey::PinSession::kIdleLimit - std::chrono::seconds(1);
    ASSERT_TRUE(signWithSession());
    EXPECT_EQ(proofs(), 1u) << "used within the limit, kept";
    now += softkey::PinSession::kIdleLimit - std::chrono::seconds(1);
    ASSERT_TRUE(signWithSession());
    EXPECT_EQ(proofs(), 1u) << "each use starts the limit again";

    now += softkey::PinSession::kIdleLimit;
    const size_t keptBefore = keptPrime().size();
    session.forgetIdle();
    EXPECT_EQ(keptPrime().size(), keptBefore - 1) << "wiped once idle, without waiting for a signature";
    ASSERT_TRUE(signWithSession());
    EXPECT_EQ(proofs(), 2u) << "the next signature proves the PIN again";
    EXPECT_EQ(keysOpened(), 2u);
}

// A kept key signs with the codes and, for RSA, the very bytes a fresh key object
// gives (PKCS#1 v1.5 signatures are deterministic), across the renewals of its
// blinding values; keys it cannot blind itself sign through a fresh object.
struct KeptKeyCase {
    const char* name;
    std::function<softkey::PKeyPtr(const std::string& root)> load;
    bool blinds;
};

void PrintTo(const KeptKeyCase& c, std::ostream* out) { *out << c.name; }

softkey::PKeyPtr storedKey(const std::string& root, const char* cert) {
    return softkey::decryptPrivateKey(vektest::readFile(root + "/tokA/" + cert + ".key"), kPinA);
}

softkey::PKeyPtr threePrimeRsaKey(const std::string&) {
    softkey::PKeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 1024) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 3) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
        return nullptr;
    return softkey::PKeyPtr(key);
}

const KeptKeyCase kKeptKeys[] = {
    {"TwoPrimeRsa", [](const std::string& root) { return storedKey(root, "rsa"); }, true},
    {"ThreePrimeRsa", threePrimeRsaKey, false},
    {"Sm2", [](const std::string& root) { return storedKey(root, "sm2"); }, false},
};

class KeptKeySigning : public StoreTest, public ::testing::WithParamInterface<KeptKeyCase> {};

TEST_P(KeptKeySigning, SignsAsAFreshKeyObjectDoes) {
    const softkey::PKeyPtr key = GetParam().load(root_);
    ASSERT_TRUE(key);
    const auto kept = softkey::KeptKey::keep(key.get());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->signsWithBlinding(), GetParam().blinds);
    EXPECT_EQ(EVP_PKEY_eq(kept->publicKey(), key.get()), 1);
    const bool rsa = EVP_PKEY_is_a(key.get(), "RSA");
    const int hashes[] = {softkey::kHashMd5,    softkey::kHashSha1, softkey::kHashSha256,
                          softkey::kHashSha512, softkey::kHashSm3,  softkey::kHashMd2};
    // More signatures than the blinding values serve before they are drawn again.
    for (int i = 0; i < 80; ++i) {
        const int hash = hashes[i % std::size(hashes)];
        const std::string data = "kept " + std::to_string(i);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        Bytes fromKept, fromFresh;
        const unsigned long code = softkey::signPkcs1(*kept, hash, bytes, data.size(), fromKept);
        ASSERT_EQ(code, softkey::signPkcs1(key.get(), hash, bytes, data.size(), fromFresh)) << "hash " << hash;
        if (code != softkey::kOk) continue;
        EXPECT_TRUE(softkey::verifyPkcs1(key.get(), hash, bytes, data.size(), fromKept)) << "signature " << i;
        if (rsa) {
            EXPECT_EQ(fromKept, fromFresh) << "signature " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeptKeySigning, ::testing::ValuesIn(kKeptKeys),
                         [](const auto& info) { return std::string(info.param.name); });

// Threads share the blinding values of one kept key; a value taken twice or an
// unblinding by the wrong value shows as a signature that differs.
TEST_F(Session, AKeptRsaKeySignsAlikeFromManyThreadsAtOnce) {
    const softkey::PKeyPtr key = storedKey(root_, "rsa");
    ASSERT_TRUE(key);
    const auto kept = softkey::KeptKey::keep(key.get());
    ASSERT_TRUE(kept && kept->signsWithBlinding());
    constexpr int kMessages = 8;
    std::vector<Bytes> expected(kMessages);
    for (int m = 0; m < kMessages; ++m) {
        const std::string data = "message " + std::to_string(m);
        ASSERT_EQ(softkey::signPkcs1(key.get(), softkey::kHashSha256,
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), expected[m]),
                  softkey::kOk);
    }
    std::vector<int> wrong(kMessages, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kMessages; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const int m = (t + i) % kMessages;
                const std::string data = "message " + std::to_string(m);
                Bytes signature;
                softkey::signPkcs1(*kept, softkey::kHashSha256, reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size(), signature);
                wrong[t] += signature != expected[m];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kMessages, 0)) << "signatures that differ, by thread";
}

}  // namespace
