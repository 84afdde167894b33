// The provider library can be loaded and unloaded again and again: every object goes
// away with its last Release, no thread is left behind, the keys it kept are wiped and
// the library really leaves.
#include "MemoryMaps.h"
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

using namespace sktest;

namespace {

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

// Runs only as the child of LoadUnload.Cycles, where the library was never loaded before.
TEST(LoadUnloadChild, Cycles) {
    if (!std::getenv("VEK_SOFTKEY_CYCLE_CHILD")) GTEST_SKIP() << "runs inside LoadUnload.Cycles";
    const std::string library = vektest::builtFile("libVEKCrypto64.so");
    const int threadsBefore = threadCount();
    const std::vector<unsigned char> prime =
        rsaPrime(std::string(std::getenv("VEK_SOFTKEY_DIR")) + "/tokA/rsa.key", kPinA);
    ASSERT_FALSE(prime.empty());
    KeyList keys;
    keys.AddItem(keyRecord(kLibA, VEK_CRYPTO_INTERFACE_TYPE_SKF));
    for (int cycle = 0; cycle < 10; ++cycle) {
        SoftKeyProvider provider;  // a reference of its own: the child never loaded the library before
        {
            CSmartObjPtr<IVEKCallQueue> journal;
            journal = provider.newCallQueue();
            journal->Enable(TRUE, TRUE);
            CSmartObjPtr<IVEKDeviceManager> dm;
            dm = provider.newDeviceManager();
            EXPECT_EQ(provider.liveObjects(), 2);
            dm->AddKeyEx(&keys, TRUE);
            CertList certs;
            ASSERT_EQ(dm->GetCertList(nullptr, &certs), 0UL);
            ASSERT_GT(certs.GetCount(), 0);
            tag_VEK_CERT_INFO rec;
            for (LONG i = 0; i < certs.GetCount(); ++i) {
                if (narrow(certs.GetItem(static_cast<int>(i)).ContainerName) == "rsa")
                    rec = certs.GetItem(static_cast<int>(i));
            }
            wchar_t pin[] = L"1234";
            dm->SetPinCode(VEK_PIN_CODE_TYPE_USER, pin, &rec);
            CSmartBuffer signature;
            BYTE data[] = {1, 2, 3};
            EXPECT_EQ(dm->P1Sign(&rec, VEK_HASH_ALG_SHA256, data, 3, &signature), 0UL);
        }
        EXPECT_EQ(provider.liveObjects(), 0);
        EXPECT_EQ(vektest::findInMappings(prime, "wf").size(), 1u) << "the key is kept while the library is loaded";
        ASSERT_TRUE(provider.unload());
        EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
        EXPECT_TRUE(vektest::findInMappings(prime, "wf").empty()) << "unloading wiped the kept key";
    }
    EXPECT_EQ(threadCount(), threadsBefore);
}

class LoadUnload : public StoreTest {};

TEST_F(LoadUnload, Cycles) {
    // A fresh process: this one may hold the library already.
    const auto result =
        vektest::runProcess({"/proc/self/exe", "--gtest_filter=LoadUnloadChild.Cycles"},
                            {"VEK_SOFTKEY_CYCLE_CHILD=1", "VEK_SOFTKEY_DIR=" + root_}, std::chrono::seconds(60));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace
