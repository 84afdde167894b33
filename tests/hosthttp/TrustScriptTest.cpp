// dolv-trust-localhost against a temporary HOME, run as at login (standard input
// /dev/null): the identity's certificate enters Chromium's NSS database as "P,," and
// every Firefox profile's database as "C,,", a second run changes nothing, a new
// certificate replaces the old one, a trust changed since is set again, --remove takes
// it out, a profile folder without a database is left alone, a broken profile or one
// with a primary password does not keep the others from being trusted and is named at
// every run, and a missing certificate is a clear error.
#include "TlsIdentity.h"

#include "TestSupport.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kNickname = "DolvClientHost localhost";

std::unique_ptr<X509, decltype(&X509_free)> firstCertificateOf(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

// A browser's certificate database and the trust the script gives the certificate there.
struct Database {
    std::string folder;  // under HOME
    std::string trust;
};

const std::vector<Database> kDatabases = {
    {".pki/nssdb", "P,,"},
    {".mozilla/firefox/k3x9q2ab.default-esr", "C,,"},
    {".mozilla/firefox/w7m1z0cd.Work and banking", "C,,"},
};
// A profile Firefox made but never opened: no cert9.db, so nothing to trust in.
const std::string kProfileWithoutDatabase = ".mozilla/firefox/p4n8r5ef.unused";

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
    // Firefox's profiles as Firefox leaves them: a database in each used profile.
    void makeFirefoxProfiles() {
        for (const Database& db : kDatabases) {
            if (db.folder.rfind(".mozilla/", 0) != 0) continue;
            std::filesystem::create_directories(folder(db));
            const vektest::ProcessResult made = certutil(db, {"-N", "--empty-password"});
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        std::filesystem::create_directories(home_.file(kProfileWithoutDatabase));
        vektest::writeFile(home_.file(kProfileWithoutDatabase + "/prefs.js"), "// prefs\n");
    }
    std::string certificateFile() const { return tls_.file(TlsIdentity::kCertificateFile); }
    std::string folder(const Database& db) const { return home_.file(db.folder); }

    vektest::ProcessResult trust(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {vektest::builtFile("dolv-trust-localhost")};
        argv.insert(argv.end(), args.begin(), args.end());
        return vektest::runProcess(argv, {"HOME=" + home_.path(), "VEK_TLS_DIR=" + tls_.path()},
                                   std::chrono::seconds(60), "/dev/null");
    }
    vektest::ProcessResult certutil(const Database& db, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"certutil", "-d", "sql:" + folder(db)};
        argv.insert(argv.end(), args.begin(), args.end());
        return vektest::runProcess(argv);
    }
    // The PEM of every certificate under the nickname; "" when there is none.
    std::string entry(const Database& db) {
        const vektest::ProcessResult listed = certutil(db, {"-L", "-n", kNickname, "-a"});
        return listed.exitCode == 0 ? listed.output : std::string();
    }
    bool entryHoldsTheCertificateFile(const Database& db) {
        const std::string pem = entry(db);
        auto stored = firstCertificateOf(pem);
        auto wanted = firstCertificateOf(vektest::readFile(certificateFile()));
        return stored && wanted && X509_cmp(stored.get(), wanted.get()) == 0 &&
               pem.find("BEGIN CERTIFICATE") == pem.rfind("BEGIN CERTIFICATE");
    }
    std::string trustFlags(const Database& db) {
        const std::string listing = certutil(db, {"-L"}).output;
        const size_t at = listing.find(kNickname);
        if (at == std::string::npos) return "";
        const size_t end = listing.find('\n', at);
        const std::string rest =
            listing.substr(at + std::string(kNickname).size(), end - at - std::string(kNickname).size());
        return rest.substr(rest.find_first_not_of(' '), rest.find_last_not_of(' ') - rest.find_first_not_of(' ') + 1);
    }
    // The database file's bytes and modification time, to see that a run left it alone.
    std::string fingerprint(const Database& db) {
        const std::string file = folder(db) + "/cert9.db";
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) return "missing";
        return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
               vektest::readFile(file);
    }
    void expectEveryDatabaseTrustsTheCertificateFile() {
        for (const Database& db : kDatabases) {
            SCOPED_TRACE(db.folder);
            EXPECT_TRUE(entryHoldsTheCertificateFile(db));
            EXPECT_EQ(trustFlags(db), db.trust);
        }
    }
    void expectTheUnusedProfileUntouched() {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(home_.file(kProfileWithoutDatabase)))
            names.push_back(item.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"prefs.js"});
    }

    vektest::TempDir home_;
    vektest::TempDir tls_;
};

TEST_F(TrustScriptTest, TrustsInChromiumAndEveryFirefoxProfileOnceReplacesANewCertificateAndRemovesIt) {
    makeFirefoxProfiles();
    const vektest::ProcessResult added = trust();
    EXPECT_TRUE(added.exited && added.exitCode == 0) << added.output;
    EXPECT_EQ(added.output, "");
    expectEveryDatabaseTrustsTheCertificateFile();
    expectTheUnusedProfileUntouched();

    std::vector<std::string> before;
    for (const Database& db : kDatabases) before.push_back(fingerprint(db));
    const vektest::ProcessResult again = trust();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output, "");
    for (size_t i = 0; i < kDatabases.size(); ++i)
        EXPECT_TRUE(fingerprint(kDatabases[i]) == before[i]) << kDatabases[i].folder << " changed";

    ASSERT_EQ(unlink(tls_.file(TlsIdentity::kP12File).c_str()), 0);
    makeIdentity();  // a new identity, so a new certificate
    EXPECT_FALSE(entryHoldsTheCertificateFile(kDatabases.front()));
    const vektest::ProcessResult replaced = trust();
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    expectEveryDatabaseTrustsTheCertificateFile();

    for (int run = 0; run < 2; ++run) {
        const vektest::ProcessResult removed = trust({"--remove"});
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        EXPECT_EQ(removed.output, "");
        for (const Database& db : kDatabases) EXPECT_EQ(entry(db), "") << db.folder;
    }
    expectTheUnusedProfileUntouched();
}

TEST_F(TrustScriptTest, WithoutFirefoxChromiumAloneIsTrusted) {
    const vektest::ProcessResult added = trust();
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_EQ(added.output, "");
    EXPECT_TRUE(entryHoldsTheCertificateFile(kDatabases.front()));
    EXPECT_FALSE(vektest::fileExists(home_.file(".mozilla")));
    EXPECT_EQ(trust({"--remove"}).exitCode, 0);
    EXPECT_EQ(entry(kDatabases.front()), "");
}

TEST_F(TrustScriptTest, ABrokenProfileIsNamedAndTheOthersAreStillTrusted) {
    makeFirefoxProfiles();
    const Database& broken = kDatabases[1];
    vektest::writeFile(folder(broken) + "/cert9.db", "not a database\n");
    const vektest::ProcessResult added = trust();
    EXPECT_EQ(added.exitCode, 1);
    EXPECT_NE(added.output.find("cannot add " + certificateFile() + " to " + folder(broken)), std::string::npos)
        << added.output;
    for (const Database& db : kDatabases) {
        if (&db != &broken) {
            EXPECT_TRUE(entryHoldsTheCertificateFile(db)) << db.folder;
        }
    }
}

// What a database holds is compared with what it should hold, trust flags included: an
// entry whose trust was taken away or changed gets the script's trust back.
TEST_F(TrustScriptTest, AChangedTrustIsSetAgain) {
    makeFirefoxProfiles();
    ASSERT_EQ(trust().exitCode, 0);
    // Each database's entry gets another trust than the script's: none, more, Chromium's.
    const std::vector<std::string> otherTrusts = {",,", "CT,C,C", "P,,"};
    ASSERT_EQ(otherTrusts.size(), kDatabases.size());
    for (size_t i = 0; i < kDatabases.size(); ++i) {
        ASSERT_EQ(certutil(kDatabases[i], {"-M", "-n", kNickname, "-t", otherTrusts[i]}).exitCode, 0);
        ASSERT_EQ(trustFlags(kDatabases[i]), otherTrusts[i]);
    }
    const vektest::ProcessResult again = trust();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output, "");
    expectEveryDatabaseTrustsTheCertificateFile();
}

// certutil cannot set a trust in a database with a password (Firefox's primary password)
// without it; at login nobody can give it. The certificate may get in untrusted, so
// what counts is the trust: that profile is named, with the way to set it by hand, at
// every run until the trust is there; then runs are quiet again.
TEST_F(TrustScriptTest, AProfileWithAPrimaryPasswordIsNamedAtEveryRunUntilItsTrustIsSet) {
    makeFirefoxProfiles();
    const Database locked{".mozilla/firefox/r2d5g7hk.default-release", "C,,"};
    const std::string passwordFile = tls_.file("primary-password");
    vektest::writeFile(passwordFile, "Firefox primary password\n");
    std::filesystem::create_directories(folder(locked));
    const vektest::ProcessResult made = certutil(locked, {"-N", "-f", passwordFile});
    ASSERT_EQ(made.exitCode, 0) << made.output;

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const vektest::ProcessResult added = trust();
        EXPECT_EQ(added.exitCode, 1) << added.output;
        EXPECT_NE(added.output.find(folder(locked) + " has a primary password"), std::string::npos) << added.output;
        EXPECT_NE(added.output.find("certutil -A -d 'sql:" + folder(locked) + "' -n '" + kNickname + "' -t 'C,,' -i '" +
                                    certificateFile() + "'"),
                  std::string::npos)
            << added.output;
        EXPECT_NE(added.output.find("README"), std::string::npos) << added.output;
        EXPECT_NE(trustFlags(locked), locked.trust);
        expectEveryDatabaseTrustsTheCertificateFile();
    }

    // The trust set by hand, with the password.
    const vektest::ProcessResult byHand =
        certutil(locked, {"-A", "-n", kNickname, "-t", "C,,", "-i", certificateFile(), "-f", passwordFile});
    ASSERT_EQ(byHand.exitCode, 0) << byHand.output;
    const vektest::ProcessResult trusted = trust();
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_EQ(trusted.output, "");
    EXPECT_TRUE(entryHoldsTheCertificateFile(locked));
    EXPECT_EQ(trustFlags(locked), locked.trust);

    const vektest::ProcessResult removed = trust({"--remove"});
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(entry(locked), "");
}

TEST_F(TrustScriptTest, AMissingCertificateIsAClearErrorAndTouchesNoDatabase) {
    makeFirefoxProfiles();
    std::vector<std::string> before;
    for (const Database& db : kDatabases) before.push_back(fingerprint(db));
    ASSERT_EQ(unlink(certificateFile().c_str()), 0);
    const vektest::ProcessResult result = trust();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("no certificate at " + certificateFile()), std::string::npos) << result.output;
    EXPECT_FALSE(vektest::fileExists(folder(kDatabases.front())));
    for (size_t i = 1; i < kDatabases.size(); ++i) EXPECT_TRUE(fingerprint(kDatabases[i]) == before[i]);
    EXPECT_EQ(trust({"--remove"}).exitCode, 0);  // nothing to remove is no error
}

}  // namespace
