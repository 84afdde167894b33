// Binding of the crypto provider: the twelve factories, retries, reference counts of
// the library and of the provider's objects, and a missing library.
#include "FakeProviderLoader.h"
#include "TestSupport.h"
#include "XQSA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using vektest::FakeProviderLoader;
using vektest::IsLoaded;

// A provider lacking one factory must give no handle and leave no provider object behind.
TEST(Binding, ProviderWithoutOneFactoryIsRefused) {
    FakeProviderLoader fake(/*withoutContainer=*/true);
    ASSERT_TRUE(fake.loaded());
    EXPECT_EQ(XQSA_Initialize(vektest::kMinimalKeyXml), nullptr);
    EXPECT_EQ(fake.liveObjects(), 0);
}

TEST(Binding, TwoHandlesKeepTheProviderUntilTheLastFinalize) {
    FakeProviderLoader fake;
    HANDLE first = XQSA_Initialize(vektest::kMinimalKeyXml);
    HANDLE second = XQSA_Initialize(vektest::kMinimalKeyXml);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // After release(), the test expects the library to stay loaded through either remaining handle
    // and to unload only at the second Finalize.
    fake.release();
    EXPECT_TRUE(IsLoaded("libVEKCrypto64.so"));
    EXPECT_EQ(XQSA_Finalize(first), 0);
    EXPECT_TRUE(IsLoaded("libVEKCrypto64.so"));
    EXPECT_EQ(XQSA_CallQueueEnable(second, 1, 1), 0) << "the second handle still works";
    EXPECT_EQ(XQSA_Finalize(second), 0);
    EXPECT_FALSE(IsLoaded("libVEKCrypto64.so"));
}

TEST(Binding, NoProviderObjectOutlivesFinalize) {
    FakeProviderLoader fake;
    HANDLE handle = XQSA_Initialize(vektest::kMinimalKeyXml);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(fake.liveObjects(), 1) << "the journal";
    int exists = 5;
    // CheckCertIsExist writes 0 over the 5, and the object count returns to one afterwards, so the
    // objects made for the call do not outlive it.
    EXPECT_EQ(XQSA_CheckCertIsExist(handle, "01", &exists), 0);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(fake.liveObjects(), 1) << "the device manager is released after the call";
    EXPECT_EQ(XQSA_Finalize(handle), 0);
    EXPECT_EQ(fake.liveObjects(), 0);
}

TEST(Binding, FailedParseReleasesEverything) {
    FakeProviderLoader fake;
    fake.release();
    // The key XML <authinfo/> is refused, and the library must already be unloaded afterwards.
    EXPECT_EQ(XQSA_Initialize("<authinfo/>"), nullptr);
    EXPECT_FALSE(IsLoaded("libVEKCrypto64.so")) << "the binding of a failed initialisation is unloaded";
}

// Without any provider the load is tried twice, each printing the loader's complaint.
TEST(Binding, MissingProviderPrintsErrTwiceAndGivesNoHandle) {
    // The probe and two libraries are copied into a temporary directory that holds no provider
    // library.
    vektest::TempDir dir;
    for (const char* name : {"toolkit_probe", "libVEKClientTKDll64.so", "libVEKInterface64.so"})
        std::filesystem::copy_file(vektest::builtFile(name), dir.file(name));
    vektest::writeFile(dir.file("key.xml"), vektest::kMinimalKeyXml);
    // An empty /opt hides any installed provider from the run path.
    const auto result = vektest::runProcess(
        {"unshare", "-m", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /opt && exec \"$0\" init \"$1\"",
         dir.file("toolkit_probe"), dir.file("key.xml")},
        {"LD_LIBRARY_PATH="});
    // The probe runs in a private mount namespace, so only it sees the tmpfs over /opt. It must
    // still exit normally with code 0 even though initialisation fails.
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string& out = result.output;
    const size_t firstErr = out.find("err ");
    ASSERT_NE(firstErr, std::string::npos) << out;
    // The second search starts past the first "err " and its space, so two separate complaints are
    // required.
    EXPECT_NE(out.find("err ", firstErr + 4), std::string::npos) << out;
    EXPECT_NE(out.find("libVEKCrypto64.so"), std::string::npos) << out;
    EXPECT_NE(out.find("init null"), std::string::npos) << out;
}

}  // namespace
