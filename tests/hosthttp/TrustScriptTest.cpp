// dolv-trust-localhost against a temporary HOME: the identity's certificate enters the
// user's NSS database as "P,,", a second run changes nothing, a new certificate replaces
// the old one, --remove takes it out, and a missing certificate is a clear error.
#include "TlsIdentity.h"

#include "TestSupport.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kNickname = "DolvClientHost localhost";

std::unique_ptr<X509, decltype(&X509_free)> firstCertificateOf(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

class TrustScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (vektest::runProcess({"certutil", "-H"}).exitCode == 127) GTEST_SKIP() << "certutil is not installed";
        makeIdentity();
    }
    void makeIdentity() {
        TlsIdentity identity;
        std::string error;
        ASSERT_TRUE(identity.Load(tls_.path(), &error)) << error;
    }
    std::string certificateFile() const { return tls_.file(TlsIdentity::kCertificateFile); }
    std::string database() const { return home_.file(".pki/nssdb"); }

    vektest::ProcessResult trust(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {vektest::builtFile("dolv-trust-localhost")};
        argv.insert(argv.end(), args.begin(), args.end());
        return vektest::runProcess(argv, {"HOME=" + home_.path(), "VEK_TLS_DIR=" + tls_.path()});
    }
    vektest::ProcessResult certutil(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"certutil", "-d", "sql:" + database()};
        argv.insert(argv.end(), args.begin(), args.end());
        return vektest::runProcess(argv);
    }
    // The PEM of every certificate under the nickname; "" when there is none.
    std::string entry() {
        const vektest::ProcessResult listed = certutil({"-L", "-n", kNickname, "-a"});
        return listed.exitCode == 0 ? listed.output : std::string();
    }
    bool entryHoldsTheCertificateFile() {
        const std::string pem = entry();
        auto stored = firstCertificateOf(pem);
        auto wanted = firstCertificateOf(vektest::readFile(certificateFile()));
        return stored && wanted && X509_cmp(stored.get(), wanted.get()) == 0 &&
               pem.find("BEGIN CERTIFICATE") == pem.rfind("BEGIN CERTIFICATE");
    }
    std::string trustFlags() {
        const std::string listing = certutil({"-L"}).output;
        const size_t at = listing.find(kNickname);
        if (at == std::string::npos) return "";
        const size_t end = listing.find('\n', at);
        const std::string rest =
            listing.substr(at + std::string(kNickname).size(), end - at - std::string(kNickname).size());
        return rest.substr(rest.find_first_not_of(' '), rest.find_last_not_of(' ') - rest.find_first_not_of(' ') + 1);
    }

    vektest::TempDir home_;
    vektest::TempDir tls_;
};

TEST_F(TrustScriptTest, AddsPeerTrustOnceReplacesANewCertificateAndRemovesIt) {
    const vektest::ProcessResult added = trust();
    EXPECT_TRUE(added.exited && added.exitCode == 0) << added.output;
    EXPECT_EQ(added.output, "");
    EXPECT_TRUE(entryHoldsTheCertificateFile());
    EXPECT_EQ(trustFlags(), "P,,");

    const std::string databaseBefore = vektest::readFile(database() + "/cert9.db");
    struct stat before {};
    ASSERT_EQ(stat((database() + "/cert9.db").c_str(), &before), 0);
    const vektest::ProcessResult again = trust();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output, "");
    struct stat after {};
    ASSERT_EQ(stat((database() + "/cert9.db").c_str(), &after), 0);
    EXPECT_EQ(vektest::readFile(database() + "/cert9.db"), databaseBefore);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    ASSERT_EQ(unlink(tls_.file(TlsIdentity::kP12File).c_str()), 0);
    makeIdentity();  // a new identity, so a new certificate
    EXPECT_FALSE(entryHoldsTheCertificateFile());
    const vektest::ProcessResult replaced = trust();
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    EXPECT_TRUE(entryHoldsTheCertificateFile());
    EXPECT_EQ(trustFlags(), "P,,");

    for (int run = 0; run < 2; ++run) {
        const vektest::ProcessResult removed = trust({"--remove"});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        EXPECT_EQ(entry(), "");
    }
}

TEST_F(TrustScriptTest, AMissingCertificateIsAClearErrorAndTouchesNoDatabase) {
    ASSERT_EQ(unlink(certificateFile().c_str()), 0);
    const vektest::ProcessResult result = trust();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("no certificate at " + certificateFile()), std::string::npos) << result.output;
    EXPECT_FALSE(vektest::fileExists(database()));
    EXPECT_EQ(trust({"--remove"}).exitCode, 0);  // nothing to remove is no error
}

}  // namespace
