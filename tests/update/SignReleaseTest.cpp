// scripts/sign-release: its key pair and signatures are what the daemon's check takes,
// and one changed byte of the package fails both the script's verify and the daemon.
#include "PackageSignature.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

const std::string kScript = std::string(VEK_SOURCE_DIR) + "/scripts/sign-release";

// The script path becomes argv[0] and the arguments follow it; the exit code and output are
// returned.
vektest::ProcessResult signRelease(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kScript};
    argv.insert(argv.end(), args.begin(), args.end());
    return vektest::runProcess(argv);
}

// Loads the public key the way the daemon does and checks the package against the ".sig" beside
// it. A key that fails to load gives false.
bool daemonAccepts(const std::string& publicKey, const std::string& package) {
    const UpdateSigningKey key = LoadUpdateSigningKey(publicKey);
    return key && VerifyPackageSignature(key.get(), package, package + ".sig");
}

TEST(SignRelease, SignedPackageVerifiesUntilOneByteChanges) {
    vektest::TempDir dir;
    const std::string keys = dir.file("keys");
    ASSERT_EQ(signRelease({"keygen", keys}).exitCode, 0);
    const std::string privateKey = keys + "/release-signing.key";
    const std::string publicKey = keys + "/release-signing.pub.pem";
    struct stat st;
    ASSERT_EQ(stat(privateKey.c_str(), &st), 0);
    // Only the owner may read and write the private key; no other permission bit is set.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A second keygen never replaces a release key.
    EXPECT_NE(signRelease({"keygen", keys}).exitCode, 0);

    const std::string package = dir.file("org.dolv.clienthost_3.0.1.49_amd64.deb");
    // 70000 bytes of 'p'. Flipping the low bit of byte 40000 later changes one byte in the middle.
    std::string bytes(70000, 'p');
    vektest::writeFile(package, bytes);
    const auto signedRun = signRelease({"sign", privateKey, package});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.output;
    EXPECT_EQ(signRelease({"verify", publicKey, package}).exitCode, 0);
    EXPECT_TRUE(daemonAccepts(publicKey, package));

    bytes[40000] ^= 1;
    vektest::writeFile(package, bytes);
    EXPECT_NE(signRelease({"verify", publicKey, package}).exitCode, 0);
    EXPECT_FALSE(daemonAccepts(publicKey, package));
}

TEST(SignRelease, WrongUseIsRefused) {
    // No arguments, missing arguments and an unknown command each exit with status 2.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"sign"}, {"verify", "k"}, {"publish", "a", "b"}})
        EXPECT_EQ(signRelease(args).exitCode, 2) << testing::PrintToString(args);
}

}  // namespace
