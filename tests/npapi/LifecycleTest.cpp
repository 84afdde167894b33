// The plug-in inside a browser process: calls between its own functions stay inside it
// whatever another library exports, and a shutdown and unload leave nothing behind, so
// the library loads and signs again.
#include "PluginFixture.h"

#include "SignatureCheck.h"
#include "SoftKeyProvider.h"
#include "TestSupport.h"

#include <dlfcn.h>

namespace nptest {
namespace {

using vektest::bytesOf;

// A library exporting Initialize, Finalize, P1Sign and getLastError, loaded into the
// global scope before the plug-in.
class Interposition : public SoftKeyPluginTest {
protected:
    void SetUp() override {
        decoy_ = ::dlopen(vektest::builtFile("libnpapi_decoy.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(decoy_, nullptr) << ::dlerror();
        decoyCalls_ = reinterpret_cast<long (*)()>(::dlsym(decoy_, "NpapiDecoyCalls"));
        ASSERT_NE(decoyCalls_, nullptr);
        SoftKeyPluginTest::SetUp();
    }

    void TearDown() override {
        SoftKeyPluginTest::TearDown();
        EXPECT_EQ(decoyCalls_(), 0) << "the plug-in called the decoy";
        ::dlclose(decoy_);
    }

    void* decoy_ = nullptr;
    long (*decoyCalls_)() = nullptr;
};

TEST_F(Interposition, ScriptMethodsReachThePluginsOwnFunctions) {
    ASSERT_EQ(::dlsym(RTLD_DEFAULT, "Initialize"), ::dlsym(decoy_, "Initialize")) << "the decoy is not global";
    open();
    const std::string signature = text("P1Sign", {ScriptArg::Text(vektest::toBase64(bytesOf("data")))});
    ASSERT_FALSE(signature.empty()) << lastMessage();
    EXPECT_TRUE(
        vektest::verifyP1(text("GetSignCert"), bytesOf("data"), vektest::fromBase64(signature), text("GetDigestAlg")));
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(number("Finalize"), 0);
    EXPECT_EQ(text("P1Sign", {ScriptArg::Text("ZGF0YQ==")}), "");
    EXPECT_EQ(lastError(), scriptCode(0xE000000BUL));
    EXPECT_EQ(decoyCalls_(), 0);
}

TEST_F(SoftKeyPluginTest, ShutdownClosesTheHandleAndTheLibraryLoadsAndSignsAgain) {
    const vektest::SoftKeyProvider& provider = vektest::SoftKeyProvider::shared();
    open();
    ASSERT_FALSE(text("P1SignString", {ScriptArg::Text("first")}).empty()) << lastMessage();
    EXPECT_EQ(provider.liveObjects(), 1) << "only the handle's call journal lives between calls";

    closePages();
    ASSERT_EQ(browser_.shutdown(), 0);
    EXPECT_EQ(provider.liveObjects(), 0) << "NP_Shutdown left the toolkit handle open";
    // The browser's table is forgotten: no page can be made until the next start-up.
    Instance late;
    EXPECT_EQ(browser_.newInstance(late), 3);
    EXPECT_EQ(browser_.createCalls(), 1);

    ASSERT_TRUE(browser_.unload()) << "the plug-in stays loaded after dlclose";
    std::string why;
    ASSERT_TRUE(browser_.load(&why)) << why;
    ASSERT_EQ(browser_.initialize(), 0);
    EXPECT_EQ(lastError(), 0) << "a fresh library starts without a last error";
    EXPECT_EQ(text("P1SignString", {ScriptArg::Text("second")}), "") << "a fresh library starts without a handle";
    open();
    const std::string signature = text("P1SignString", {ScriptArg::Text("second")});
    ASSERT_FALSE(signature.empty()) << lastMessage();
    EXPECT_TRUE(vektest::verifyP1(text("GetSignCert"), bytesOf("second"), vektest::fromBase64(signature),
                                  text("GetDigestAlg")));
}

}  // namespace
}  // namespace nptest
