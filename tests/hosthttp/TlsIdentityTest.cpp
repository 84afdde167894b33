// The host's TLS identity directory: what a first load makes (files, modes, owner and the
// certificate's fields as OpenSSL reads them), reuse, the refusals of files and
// directories others could change, the directories that are fine, an administrator's
// own pair, renewal of an expired one, the certificate file kept in step, and two
// processes loading an empty directory at once.
#include "HostTlsFixture.h"
#include "TlsIdentity.h"

#include "ChildAsUser.h"
#include "TestPki.h"
#include "TestSupport.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using hosttlstest::base64Of;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Parses the first PEM certificate in the file. For text that is not PEM it returns an empty
// pointer, which callers check with ASSERT_TRUE.
X509Ptr readCertificate(const std::string& path) {
    const std::string pem = vektest::readFile(path);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

// Builds uppercase hex pairs joined by colons, matching the format of Sha256Fingerprint. For
// example, the bytes 0xAB 0x01 become "AB:01", and a 32-byte SHA-256 digest becomes 95 characters.
std::string fingerprintOf(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), digest, &length);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[4];
        // hex has room for the colon, two digits and the NUL.
        snprintf(hex, sizeof hex, "%s%02X", i ? ":" : "", digest[i]);
        text += hex;
    }
    return text;
}

// lstat reports a symbolic link itself rather than its target. If the call fails, a failure is
// recorded and a zeroed stat is returned.
struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Copies the entry's bytes by their ASN.1 length, because the data is not NUL-terminated.
std::string nameEntry(X509_NAME* name, int index) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<size_t>(ASN1_STRING_length(data)));
}

// Looks up the first extension with this NID, so the certificate must carry it.
bool criticalExtension(X509* cert, int nid) {
    return X509_EXTENSION_get_critical(X509_get_ext(cert, X509_get_ext_by_NID(cert, nid, -1))) == 1;
}

// Lists the subject alternative names in certificate order as "DNS:name" or "IP:a.b.c.d". An
// address that is not 4 bytes becomes "IP:?" and any other kind becomes "other". The order matters
// because the result is compared as a vector.
std::vector<std::string> altNames(X509* cert) {
    std::vector<std::string> names;
    auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS) {
            names.push_back("DNS:" +
                            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
        } else if (name->type == GEN_IPADD) {
            const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
            names.push_back(ASN1_STRING_length(name->d.iPAddress) == 4
                                ? "IP:" + std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                                      std::to_string(ip[2]) + "." + std::to_string(ip[3])
                                : "IP:?");
        } else {
            names.push_back("other");
        }
    }
    GENERAL_NAMES_free(general);
    return names;
}

time_t timeOf(const ASN1_TIME* when) {
    struct tm parts {};
    ASN1_TIME_to_tm(when, &parts);
    // timegm reads the broken-down time as UTC, so the result compares with time(nullptr) whatever
    // the host's time zone is.
    return timegm(&parts);
}

// Each test gets a fresh temporary base. The identity directory is base_/subdir_, so changing
// subdir_ moves every path below.
class TlsIdentityTest : public ::testing::Test {
public:  // the case tables' actions use these too
    std::string dir() const { return base_.file(subdir_); }
    // Drops the last path component. For example, ".../case3/tls" becomes ".../case3".
    std::string parent() const { return dir().substr(0, dir().rfind('/')); }
    std::string file(const char* name) const { return dir() + "/" + name; }
    bool load(TlsIdentity* identity, std::string* error) { return identity->Load(dir(), error); }
    // A first identity, made by a load.
    TlsIdentity made() {
        TlsIdentity identity;
        std::string error;
        EXPECT_TRUE(load(&identity, &error)) << error;
        return identity;
    }
    // An administrator's pair written as the host expects it.
    void placePair(const vektest::TestIdentity& pair, const std::string& password, const std::string& lineEnd) {
        mkdir(dir().c_str(), 0755);
        vektest::writeFile(file(TlsIdentity::kP12File), base64Of(vektest::pkcs12Of(pair, {}, password)) + lineEnd);
        vektest::writeFile(file(TlsIdentity::kPasswordFile), password + lineEnd);
        chmod(file(TlsIdentity::kP12File).c_str(), 0600);
        chmod(file(TlsIdentity::kPasswordFile).c_str(), 0600);
    }

    vektest::TempDir base_;
    std::string subdir_ = "tls";  // a case table gives each case a directory of its own
};

TEST_F(TlsIdentityTest, FirstLoadMakesTheThreeFilesWithTheIdentitysFields) {
    const mode_t previous = umask(077);  // modes must not depend on the host's umask
    TlsIdentity identity = made();
    umask(previous);

    // The directory is 0755 even under umask 077, so the load must set the modes itself rather
    // than leave them to the umask.
    EXPECT_EQ(statOf(dir()).st_mode & 07777, 0755u);
    const struct {
        const char* name;
        mode_t mode;
    } files[] = {
        {TlsIdentity::kP12File, 0600}, {TlsIdentity::kPasswordFile, 0600}, {TlsIdentity::kCertificateFile, 0644}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const struct stat st = statOf(file(f.name));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, f.mode);
        EXPECT_EQ(st.st_uid, geteuid());
    }

    const std::string password = vektest::readFile(file(TlsIdentity::kPasswordFile));
    // The generated password is eight decimal digits followed by one newline.
    EXPECT_TRUE(std::regex_match(password, std::regex("[0-9]{8}\n")));
    EXPECT_EQ(identity.Password().Str() + "\n", password);
    const std::string p12 = vektest::readFile(file(TlsIdentity::kP12File));
    // The file holds a single line of base64, and P12Base64 is that line without its newline.
    EXPECT_TRUE(std::regex_match(p12, std::regex("[A-Za-z0-9+/]+=*\n?")));
    EXPECT_EQ(identity.P12Base64(), p12.substr(0, p12.find('\n')));
    EXPECT_EQ(identity.CertificatePath(), file(TlsIdentity::kCertificateFile));

    // The PKCS#12 opens with the password and holds the certificate of the .crt file.
    CString p12Text(identity.P12Base64().c_str());
    CString passwordText(identity.Password().CStr());
    CString message;
    X509* p12Cert = nullptr;
    EVP_PKEY* key = nullptr;
    // Ownership of both out-parameters is taken at once, so they are freed even if a later
    // assertion returns early.
    ASSERT_EQ(ParseCert(p12Text, passwordText, &p12Cert, &key, message), 0);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ownedKey(key, EVP_PKEY_free);
    X509Ptr ownedP12Cert(p12Cert, X509_free);
    X509Ptr cert = readCertificate(identity.CertificatePath());
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_cmp(cert.get(), p12Cert), 0);
    EXPECT_EQ(identity.Sha256Fingerprint(), fingerprintOf(cert.get()));

    char group[64] = "";
    EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
    // prime256v1 is OpenSSL's name for the P-256 curve.
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    // The serial must be positive and hold 96 to 128 bits.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr),
                                                       BN_free);
    EXPECT_FALSE(BN_is_negative(serial.get()));
    EXPECT_LE(BN_num_bits(serial.get()), 128);
    EXPECT_GE(BN_num_bits(serial.get()), 96);  // random: fewer bits is a 2^-32 chance

    X509_NAME* subject = X509_get_subject_name(cert.get());
    // The subject has exactly two entries, CN then O, and the issuer equals the subject. Together
    // with X509_verify on the certificate's own key, this makes it self-signed.
    ASSERT_EQ(X509_NAME_entry_count(subject), 2);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))), NID_commonName);
    EXPECT_EQ(nameEntry(subject, 0), "127.0.0.1");
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 1))), NID_organizationName);
    EXPECT_EQ(nameEntry(subject, 1), "DolvClientHost local service");
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);
    EXPECT_EQ(X509_verify(cert.get(), key), 1);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

    const time_t notBefore = timeOf(X509_get0_notBefore(cert.get()));
    const time_t notAfter = timeOf(X509_get0_notAfter(cert.get()));
    // notBefore lies about one hour in the past, within two minutes either way, and the validity
    // spans exactly 3650 days.
    EXPECT_NEAR(static_cast<double>(time(nullptr) - notBefore), 3600.0, 120.0);
    EXPECT_EQ(notAfter - notBefore, 3650L * 86400);

    // Exactly four extensions are expected. The alternative names put the IP first, then the DNS
    // name. Basic constraints is critical and not a CA. Key usage is critical and allows digital
    // signature only. Extended key usage is not critical and allows server auth only.
    EXPECT_EQ(X509_get_ext_count(cert.get()), 4);
    EXPECT_EQ(altNames(cert.get()), (std::vector<std::string>{"IP:127.0.0.1", "DNS:localhost"}));
    EXPECT_TRUE(criticalExtension(cert.get(), NID_basic_constraints));
    EXPECT_EQ(X509_check_ca(cert.get()), 0);
    EXPECT_TRUE(criticalExtension(cert.get(), NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_FALSE(criticalExtension(cert.get(), NID_ext_key_usage));
    EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
}

TEST_F(TlsIdentityTest, SecondLoadReusesTheFilesAsTheyAre) {
    const TlsIdentity first = made();
    std::vector<struct stat> before;
    for (const char* name : {TlsIdentity::kP12File, TlsIdentity::kPasswordFile, TlsIdentity::kCertificateFile}) {
        before.push_back(statOf(file(name)));
    }
    const TlsIdentity second = made();
    EXPECT_EQ(second.Sha256Fingerprint(), first.Sha256Fingerprint());
    EXPECT_EQ(second.P12Base64(), first.P12Base64());
    int i = 0;
    for (const char* name : {TlsIdentity::kP12File, TlsIdentity::kPasswordFile, TlsIdentity::kCertificateFile}) {
        // An unchanged inode shows the file was not replaced, not even by writing a copy and
        // renaming it over.
        EXPECT_EQ(statOf(file(name)).st_ino, before[i++].st_ino) << name << " was rewritten";
    }
}

// refused builds the path the error must name, followed by ": ". fix is a substring the error must
// contain. spoil damages a freshly made identity. needsRoot cases hand a file to uid 65534, which
// only root may do.
struct RefusalCase {
    const char* name;
    std::function<std::string(const TlsIdentityTest&)> refused;  // the path the error names
    const char* fix;                                             // what the error tells to do
    std::function<void(TlsIdentityTest&)> spoil;
    bool needsRoot;
};

TEST_F(TlsIdentityTest, RefusesDirectoriesAndFilesItCannotTrustAndChangesNothing) {
    const vektest::TestIdentity other = vektest::makeSelfSigned({"CN=other"});
    // These take the fixture so that paths are built when checked, after subdir_ has moved to the
    // case's own directory.
    const auto p12 = [](const TlsIdentityTest& t) { return t.file(TlsIdentity::kP12File); };
    const auto password = [](const TlsIdentityTest& t) { return t.file(TlsIdentity::kPasswordFile); };
    const auto directory = [](const TlsIdentityTest& t) { return t.dir(); };
    const auto parent = [](const TlsIdentityTest& t) { return t.parent(); };
    const char* const remake = "remove localhost.p12.b64 to have a new identity made";
    const char* const elsewhere = "or set VEK_TLS_DIR to a directory elsewhere";
    const std::vector<RefusalCase> cases = {
        {"PKCS#12 readable by others", p12, remake,
         [](TlsIdentityTest& t) { chmod(t.file(TlsIdentity::kP12File).c_str(), 0644); }, false},
        {"password readable by the group", password, remake,
         [](TlsIdentityTest& t) { chmod(t.file(TlsIdentity::kPasswordFile).c_str(), 0640); }, false},
        {"PKCS#12 of another owner", p12, remake,
         [](TlsIdentityTest& t) { ASSERT_EQ(chown(t.file(TlsIdentity::kP12File).c_str(), 65534, 65534), 0); }, true},
        {"PKCS#12 as a symbolic link", p12, remake,
         [](TlsIdentityTest& t) {
             // Moves the file out of the directory and links its old name to it, so the PKCS#12 is
             // reached only through a symbolic link.
             const std::string real = t.dir() + ".elsewhere";
             ASSERT_EQ(rename(t.file(TlsIdentity::kP12File).c_str(), real.c_str()), 0);
             ASSERT_EQ(symlink(real.c_str(), t.file(TlsIdentity::kP12File).c_str()), 0);
         },
         false},
        {"PKCS#12 with a second hard link", p12, remake,
         [](TlsIdentityTest& t) {
             // The second name outside the directory raises the file's link count to 2.
             ASSERT_EQ(link(t.file(TlsIdentity::kP12File).c_str(), (t.dir() + ".copy").c_str()), 0);
         },
         false},
        {"PKCS#12 as a FIFO", p12, remake,
         [](TlsIdentityTest& t) {
             // A reader of a FIFO can block, so the loop below reads only the password and
             // certificate files.
             unlink(t.file(TlsIdentity::kP12File).c_str());
             ASSERT_EQ(mkfifo(t.file(TlsIdentity::kP12File).c_str(), 0600), 0);
         },
         false},
        {"password missing", password, remake,
         [](TlsIdentityTest& t) { unlink(t.file(TlsIdentity::kPasswordFile).c_str()); }, false},
        {"wrong password", p12, remake,
         [](TlsIdentityTest& t) {
             const std::string now = vektest::readFile(t.file(TlsIdentity::kPasswordFile));
             // Writes eight digits that differ from the current content, so the PKCS#12 no longer
             // opens.
             vektest::writeFile(t.file(TlsIdentity::kPasswordFile), now == "11111111\n" ? "22222222\n" : "11111111\n");
         },
         false},
        {"corrupt base64", p12, remake,
         [](TlsIdentityTest& t) {
             const std::string now = vektest::readFile(t.file(TlsIdentity::kP12File));
             // Half of the base64 no longer decodes to a complete PKCS#12.
             vektest::writeFile(t.file(TlsIdentity::kP12File), now.substr(0, now.size() / 2) + "\n");
         },
         false},
        {"key of another certificate", p12, remake,
         [&other](TlsIdentityTest& t) {
             std::string password = vektest::readFile(t.file(TlsIdentity::kPasswordFile));
             // Drops the trailing newline so the PKCS#12 opens with the real password and only the
             // mismatch between certificate and key is wrong.
             password.pop_back();
             const vektest::TestIdentity own = vektest::makeSelfSigned({"CN=127.0.0.1"});
             vektest::writeFile(t.file(TlsIdentity::kP12File),
                                base64Of(vektest::pkcs12OfParts(other.cert.get(), own.key.get(), password)));
         },
         false},
        {"directory writable by others", directory, "chmod go-w",
         [](TlsIdentityTest& t) { ASSERT_EQ(chmod(t.dir().c_str(), 0777), 0); }, false},
        {"directory writable by the group", directory, "chmod go-w",
         [](TlsIdentityTest& t) { ASSERT_EQ(chmod(t.dir().c_str(), 0775), 0); }, false},
        {"directory of another owner", directory, "chown it to that user",
         [](TlsIdentityTest& t) { ASSERT_EQ(chown(t.dir().c_str(), 65534, 65534), 0); }, true},
        {"directory as a symbolic link", directory, "make it a directory of the user running the host",
         [](TlsIdentityTest& t) {
             const std::string real = t.dir() + ".real";
             ASSERT_EQ(rename(t.dir().c_str(), real.c_str()), 0);
             ASSERT_EQ(symlink(real.c_str(), t.dir().c_str()), 0);
         },
         false},
        {"directory above writable by others without the sticky bit", parent, elsewhere,
         [](TlsIdentityTest& t) { ASSERT_EQ(chmod(t.parent().c_str(), 0777), 0); }, false},
    };
    int caseNumber = 0;
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;  // only root gives a file away
        // Each case gets its own directory, for example "case3/tls", so one case's damage, such as
        // a link or a FIFO, cannot leak into the next.
        subdir_ = "case" + std::to_string(++caseNumber) + "/tls";
        made();
        c.spoil(*this);
        std::vector<std::string> spoiled;
        // A new identity would rewrite the password too (the PKCS#12 may be a FIFO here).
        for (const char* name : {TlsIdentity::kPasswordFile, TlsIdentity::kCertificateFile}) {
            spoiled.push_back(vektest::readFile(file(name)));
        }
        TlsIdentity identity;
        std::string error;
        // A refused load must name the path and the remedy, and must leave the password and
        // certificate files as they were instead of making a new identity.
        EXPECT_FALSE(load(&identity, &error));
        EXPECT_NE(error.find(c.refused(*this) + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(c.fix), std::string::npos) << error;
        int i = 0;
        for (const char* name : {TlsIdentity::kPasswordFile, TlsIdentity::kCertificateFile}) {
            EXPECT_EQ(vektest::readFile(file(name)), spoiled[i++]) << name << " was changed";
        }
    }
}

// A directory only the host's user or root can change is used, wherever it is held.
TEST_F(TlsIdentityTest, AcceptsTheDirectoryBelowAStickyOrAUsersDirectoryAndRootsForAnotherUser) {
    // A nested directory gives this test a parent whose mode and owner it can change.
    subdir_ = "shared/tls";
    const TlsIdentity first = made();
    ASSERT_EQ(chmod(parent().c_str(), 01777), 0);  // as /tmp: others may add names, never move ours
    // The same fingerprint shows the existing identity was reused rather than refused or replaced.
    EXPECT_EQ(made().Sha256Fingerprint(), first.Sha256Fingerprint());

    if (geteuid() != 0) return;  // only root gives directories and files away
    // A checkout in a user's home serving a host run by root: the directory above is the user's.
    ASSERT_EQ(chmod(parent().c_str(), 0755), 0);
    ASSERT_EQ(chown(parent().c_str(), 65534, 65534), 0);
    EXPECT_EQ(made().Sha256Fingerprint(), first.Sha256Fingerprint());

    // An administrator's installation: the directory stays root's, the files are the host user's.
    constexpr uid_t kHostUser = 65534;
    // Opens the base so the switched user can traverse the path down to the identity directory.
    ASSERT_EQ(chmod(base_.path().c_str(), 0755), 0);
    for (const char* name :
         {TlsIdentity::kP12File, TlsIdentity::kPasswordFile, TlsIdentity::kCertificateFile, ".lock"}) {
        ASSERT_EQ(chown(file(name).c_str(), kHostUser, kHostUser), 0) << name;
    }
    // The child's exit code tells the outcome: 2 means the user switch failed, 1 means the load
    // failed with its error on stderr, 3 means a different identity was loaded, and 0 means the
    // same identity was loaded.
    const auto asHostUser = vektest::runInChild([&] {
        if (!vektest::switchToUser(kHostUser)) return 2;
        TlsIdentity identity;
        std::string error;
        if (!load(&identity, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return identity.Sha256Fingerprint() == first.Sha256Fingerprint() ? 0 : 3;
    });
    EXPECT_TRUE(asHostUser.exited);
    EXPECT_EQ(asHostUser.exitCode, 0) << asHostUser.output;
}

TEST_F(TlsIdentityTest, AnAdministratorsOwnPairIsUsedAsItIs) {
    // An RSA pair with a different name, so the test can tell a kept pair from a generated EC one.
    const vektest::TestIdentity pair =
        vektest::makeSelfSigned({"CN=host.example", {"host.example"}, {}, vektest::TestKeyType::Rsa2048, -1, 365});
    // The pair must load both with and without a trailing newline in the files.
    for (const std::string lineEnd : {"\n", ""}) {
        SCOPED_TRACE(lineEnd.empty() ? "no line end" : "line end");
        placePair(pair, "admin chosen", lineEnd);
        const std::string p12 = vektest::readFile(file(TlsIdentity::kP12File));
        const TlsIdentity identity = made();
        // The file's bytes stay untouched. P12Base64 and the password exclude the line end,
        // whichever form was written.
        EXPECT_EQ(vektest::readFile(file(TlsIdentity::kP12File)), p12);
        EXPECT_EQ(identity.P12Base64() + lineEnd, p12);
        EXPECT_EQ(identity.Password().Str(), "admin chosen");
        EXPECT_EQ(identity.Sha256Fingerprint(), fingerprintOf(pair.cert.get()));
        // The certificate file is written from the administrator's pair.
        X509Ptr written = readCertificate(file(TlsIdentity::kCertificateFile));
        ASSERT_TRUE(written);
        EXPECT_EQ(X509_cmp(written.get(), pair.cert.get()), 0);
    }
}

TEST_F(TlsIdentityTest, AnExpiredCertificateIsReplacedByANewIdentity) {
    // A pair whose validity has already ended.
    const vektest::TestIdentity expired =
        vektest::makeSelfSigned({"CN=127.0.0.1", {"localhost"}, {"127.0.0.1"}, vektest::TestKeyType::EcP256, -30, -1});
    placePair(expired, "12345678", "\n");
    const TlsIdentity identity = made();
    EXPECT_NE(identity.Sha256Fingerprint(), fingerprintOf(expired.cert.get()));
    // Renewal replaces the password along with the key pair.
    EXPECT_NE(vektest::readFile(file(TlsIdentity::kPasswordFile)), "12345678\n");
    X509Ptr written = readCertificate(file(TlsIdentity::kCertificateFile));
    ASSERT_TRUE(written);
    EXPECT_EQ(identity.Sha256Fingerprint(), fingerprintOf(written.get()));
    // The renewed certificate lasts more than 3000 days, in line with the 3650 days of a first
    // identity.
    EXPECT_GT(timeOf(X509_get0_notAfter(written.get())), time(nullptr) + 3000L * 86400);
    EXPECT_EQ(statOf(file(TlsIdentity::kP12File)).st_mode & 07777, 0600u);
}

// Each damaged certificate file is rewritten from the kept PKCS#12 with mode 0644, while the
// identity itself stays the same.
TEST_F(TlsIdentityTest, ACertificateFileThatIsMissingOrDiffersIsRewritten) {
    const vektest::TestIdentity other = vektest::makeSelfSigned({"CN=other"});
    const struct {
        const char* name;
        std::function<void(const std::string& path)> spoil;
    } cases[] = {
        {"missing", [](const std::string& path) { unlink(path.c_str()); }},
        {"another certificate",
         [&](const std::string& path) { vektest::writeFile(path, vektest::certPem(other.cert.get())); }},
        {"no PEM", [](const std::string& path) { vektest::writeFile(path, "garbage\n"); }},
    };
    const TlsIdentity identity = made();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(file(TlsIdentity::kCertificateFile));
        // Each made() call is a full load, so the same fingerprint shows the PKCS#12 was kept and
        // only the .crt was rewritten.
        EXPECT_EQ(made().Sha256Fingerprint(), identity.Sha256Fingerprint());
        X509Ptr written = readCertificate(file(TlsIdentity::kCertificateFile));
        ASSERT_TRUE(written);
        EXPECT_EQ(fingerprintOf(written.get()), identity.Sha256Fingerprint());
        EXPECT_EQ(statOf(file(TlsIdentity::kCertificateFile)).st_mode & 07777, 0644u);
    }
}

TEST_F(TlsIdentityTest, ProcessesLoadingAnEmptyDirectoryAtOnceEndWithOneIdentity) {
    constexpr int kProcesses = 4;
    int start[2], results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    // Each child blocks on the start pipe, so all four call Load at about the same moment on an
    // empty directory.
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child must close its own copy of the write end, or its read would never see
            // end-of-file.
            close(start[1]);
            char go;
            (void)!read(start[0], &go, 1);  // all start when the parent closes the pipe
            TlsIdentity identity;
            std::string error;
            // A fingerprint line is 96 bytes, small enough to be written to the pipe in one piece
            // so lines from different children do not mix. An error line takes the place of a
            // fingerprint.
            const std::string line = (identity.Load(dir(), &error) ? identity.Sha256Fingerprint() : error) + "\n";
            (void)!write(results[1], line.data(), line.size());
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    // Closing the last write end of start gives every waiting child end-of-file at once.
    close(start[0]);
    close(start[1]);
    // Once the parent's write end is closed, the read loop ends after every child has exited.
    close(results[1]);
    for (pid_t pid : children) EXPECT_TRUE(vektest::waitForExit(pid, std::chrono::seconds(30)).exited);
    std::string lines;
    char chunk[512];
    for (ssize_t n; (n = read(results[0], chunk, sizeof chunk)) > 0;) lines.append(chunk, static_cast<size_t>(n));
    close(results[0]);

    std::set<std::string> fingerprints;
    int count = 0;
    // Splits the output on newlines and counts the lines. For example, four equal fingerprints
    // give a count of 4 and a set of 1.
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1, ++count) {
        fingerprints.insert(lines.substr(at, end - at));
    }
    EXPECT_EQ(count, kProcesses);
    // Any error line or second identity would add a second set entry.
    ASSERT_EQ(fingerprints.size(), 1u) << lines;
    // The single identity must also be the one a later load finds on disk.
    EXPECT_EQ(*fingerprints.begin(), made().Sha256Fingerprint());
}

}  // namespace
