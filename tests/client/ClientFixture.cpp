#include "ClientFixture.h"

#include "SoftKeyProvider.h"
#include "TestSupport.h"

#include <cstdlib>

namespace clienttest {
namespace {

const char kPinA[] = "11112222";
const char kPinB[] = "33334444";

// Two RSA signing certificates on two devices; few retries, so a wrong PIN shows quickly.
const vektest::SoftKeyStoreLayout& layout() {
    static const vektest::SoftKeyStoreLayout devices{
        "client",
        {{"tokenA", kPinA, {"--max-retries", "3"}}, {"tokenB", kPinB, {"--max-retries", "3"}}},
        {{"tokenA", "signerA", "rsa2048", "CN=Client Signer A,O=Dolv Test,C=CN", "sign"},
         {"tokenB", "signerB", "rsa2048", "CN=Client Signer B,O=Dolv Test,C=CN", "sign"}}};
    return devices;
}

// The toolkit logs through the process log manager: its file stays in this test's directory.
void privateLogFile() {
    static vektest::TempDir logDir;
    ::setenv("VEK_LOG_FILE", logDir.file("QXLog.txt").c_str(), 1);
}

}  // namespace

std::optional<std::string> takeText(char* result) {
    if (!result) return std::nullopt;
    std::string text(result);
    std::free(result);
    return text;
}

void ClientTest::SetUp() {
    privateLogFile();
    // Loaded before the toolkit asks for it: under AddressSanitizer the toolkit's own run
    // path is not searched, and the live-object count stays readable across handles.
    vektest::SoftKeyProvider::shared();
    store_ = std::make_unique<vektest::SoftKeyStore>(layout());
    signerA_ = {layout().certs[0].subject, store_->serialOf("tokenA", "signerA"), kPinA};
    signerB_ = {layout().certs[1].subject, store_->serialOf("tokenB", "signerB"), kPinB};
    store_->cancelDialogs();
}

void ClientTest::TearDown() {
    Finalize();  // a case may leave the handle open
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), 0) << "provider objects outlive Finalize";
    store_.reset();
}

void ClientTest::replaceStore(const vektest::SoftKeyStoreLayout& layout) {
    store_.reset();  // first: its destructor gives $VEK_SOFTKEY_DIR its earlier value back
    store_ = std::make_unique<vektest::SoftKeyStore>(layout);
}

void ClientTest::open() { ASSERT_EQ(Initialize(nullptr, vektest::softKeyXml().c_str()), 0); }

}  // namespace clienttest
