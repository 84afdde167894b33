// Listing through the provider's own interfaces: which devices answer for a key list,
// what a certificate record holds, and what each filter keeps.
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <openssl/x509.h>

#include <algorithm>
#include <set>

using namespace sktest;

namespace {

class Listing : public StoreTest {
protected:
    // A set, so listing order and duplicate container names do not affect the comparisons.
    std::set<std::string> names(const std::vector<tag_VEK_CERT_INFO>& certs) {
        std::set<std::string> found;
        for (const auto& cert : certs) found.insert(narrow(cert.ContainerName));
        return found;
    }
    // Widens each byte to one wide character, which suits the ASCII values used here.
    tag_VEK_CERT_FILTER_ITEM filter(VEK_CERT_FILTER_TYPE type, const std::string& value) {
        std::wstring wide(value.begin(), value.end());
        return tag_VEK_CERT_FILTER_ITEM(type, wide.c_str());
    }
};

TEST_F(Listing, DevicesAnswerOnlyForTheirLibraryTypeAndProductId) {
    struct Case {
        const char* what;
        std::vector<tag_VEK_KEY_INFO_EX> keys;
        std::set<std::string> expected;
    };
    const std::set<std::string> tokA{"rsa", "sm2", "enc", "expired", "issued", "certonly"};
    // Only kLibA with the SKF type yields tokA's six containers; the P11 type and an upper-case
    // library name yield none. kLibB matches when no product id is given or when it is "PV01", but
    // not with "PV02". An empty key list yields nothing.
    const std::vector<Case> cases = {
        {"library and type of A", {keyRecord(kLibA, VEK_CRYPTO_INTERFACE_TYPE_SKF)}, tokA},
        {"right library, wrong type", {keyRecord(kLibA, VEK_CRYPTO_INTERFACE_TYPE_P11)}, {}},
        {"library names are case-sensitive", {keyRecord("LIBSOFTKEY.SO", VEK_CRYPTO_INTERFACE_TYPE_SKF)}, {}},
        {"B without product id check", {keyRecord(kLibB, VEK_CRYPTO_INTERFACE_TYPE_P11)}, {"other"}},
        {"B with its product id", {keyRecord(kLibB, VEK_CRYPTO_INTERFACE_TYPE_P11, {}, {}, "PV01")}, {"other"}},
        {"B with another product id", {keyRecord(kLibB, VEK_CRYPTO_INTERFACE_TYPE_P11, {}, {}, "PV02")}, {}},
        {"no keys", {}, {}},
    };
    for (const Case& c : cases) {
        KeyList keys;
        for (const auto& k : c.keys) keys.AddItem(k);
        // Each case gets a new manager built from its own key list.
        EXPECT_EQ(names(list(manager(&keys), {})), c.expected) << c.what;
    }
}

TEST_F(Listing, RecordDescribesTheCertificate) {
    IVEKDeviceManager* dm = manager();
    const tag_VEK_CERT_INFO rec = record(dm, "rsa");
    const CertFacts facts = certFacts(root_, "tokA", "rsa");
    EXPECT_EQ(narrow(rec.SerialNumber), facts.serialHex);
    // The serial text has two hex characters for each serial byte.
    EXPECT_EQ(narrow(rec.SerialNumber).size(),
              2u * static_cast<size_t>(ASN1_STRING_length(X509_get0_serialNumber(facts.cert.get()))));
    EXPECT_EQ(narrow(rec.SubjectDN), "CN=Alice RSA,O=Test Org,C=CN,emailAddress=alice@example.com");
    // rsa's certificate is self-signed, so its issuer and subject are the same.
    EXPECT_EQ(narrow(rec.IssuerDN), narrow(rec.SubjectDN));
    // The reversed DN lists the same components from last to first.
    EXPECT_EQ(narrow(rec.IssuerReverseDN), "emailAddress=alice@example.com,C=CN,O=Test Org,CN=Alice RSA");
    EXPECT_EQ(narrow(rec.SubjectCN), "Alice RSA");
    EXPECT_EQ(narrow(rec.SubjectEmail), "alice@example.com");
    // The Base64 in the record must decode to the same certificate as the file, and on one line
    // with no CR or LF.
    auto fromRecord = certFromBase64(std::wstring(rec.CertBase64));
    ASSERT_TRUE(fromRecord);
    EXPECT_EQ(X509_cmp(fromRecord.get(), facts.cert.get()), 0);
    EXPECT_EQ(narrow(rec.CertBase64).find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(rec.CertKeyStatus, VEK_CERT_HAVE_CERT_AND_KEYPAIR);
    EXPECT_EQ(rec.AsymmAlg, VEK_ASYMM_ALG_RSA);
    EXPECT_EQ(rec.RSAHashALg, VEK_HASH_ALG_SHA1);  // from the key record
    EXPECT_EQ(rec.SM2HashALg, VEK_HASH_ALG_SM3);
    EXPECT_EQ(rec.KeySpec, VEK_KEY_SPEC_SIGNATURE);
    // Both of these usage bits must be set; other bits are not checked.
    EXPECT_EQ(rec.KeyUsage & 0xC0UL, 0xC0UL);
    EXPECT_EQ(rec.CryptoInterfaceType, VEK_CRYPTO_INTERFACE_TYPE_SKF);
    EXPECT_EQ(narrow(rec.InterfaceLibName), kLibA);
    EXPECT_EQ(narrow(rec.Version), "7");
    EXPECT_EQ(narrow(rec.DeviceName), "Token A");
    // A listed record carries no PINs and no certificate or device handles.
    EXPECT_EQ(rec.UserPin.GetSize(), 0);
    EXPECT_EQ(rec.AdminPin.GetSize(), 0);
    EXPECT_EQ(rec.CertificateHandle, nullptr);
    EXPECT_EQ(rec.DeviceHandle, nullptr);
    // Only a loose check on dates: expiry is not earlier than the year before the start year.
    EXPECT_GT(rec.ExpiredInfo.wYear, rec.EffectiveInfo.wYear - 1);
    EXPECT_GE(rec.EffectiveInfo.wMonth, 1);
}

TEST_F(Listing, RecordFieldsOfOtherKinds) {
    IVEKDeviceManager* dm = manager();
    const tag_VEK_CERT_INFO sm2 = record(dm, "sm2");
    EXPECT_EQ(sm2.AsymmAlg, VEK_ASYMM_ALG_SM2);
    const tag_VEK_CERT_INFO certOnly = record(dm, "certonly");
    EXPECT_EQ(certOnly.CertKeyStatus, VEK_CERT_HAVE_CERT_ONLY);
    const tag_VEK_CERT_INFO enc = record(dm, "enc");
    EXPECT_EQ(enc.KeySpec, VEK_KEY_SPEC_EXCHANGE);
    const tag_VEK_CERT_INFO issued = record(dm, "issued");
    EXPECT_EQ(narrow(issued.IssuerDN), "CN=Alice RSA,O=Test Org,C=CN,emailAddress=alice@example.com");
    EXPECT_EQ(narrow(issued.IssuerCN), "Alice RSA");
    // tokB's key record names no digests: the fallbacks apply.
    const tag_VEK_CERT_INFO other = record(dm, "other", "tokB");
    EXPECT_EQ(other.RSAHashALg, VEK_HASH_ALG_SHA256);
    EXPECT_EQ(other.SM2HashALg, VEK_HASH_ALG_SM3);
    EXPECT_EQ(other.CryptoInterfaceType, VEK_CRYPTO_INTERFACE_TYPE_P11);
    EXPECT_EQ(narrow(other.InterfaceLibName), kLibB);
}

TEST_F(Listing, EachFilterKeepsWhatItDescribes) {
    IVEKDeviceManager* dm = manager();
    const std::string rsaSerial = certFacts(root_, "tokA", "rsa").serialHex;
    const tag_VEK_CERT_INFO rsa = record(dm, "rsa");
    const std::string rsaDN = narrow(rsa.SubjectDN);
    // The lower-case serial is expected to match nothing, so the serial filter is case-sensitive
    // while the issuer filter ignores case.
    std::string lowerSerial = rsaSerial;
    std::transform(lowerSerial.begin(), lowerSerial.end(), lowerSerial.begin(), ::tolower);
    struct Case {
        const char* what;
        std::vector<tag_VEK_CERT_FILTER_ITEM> filters;
        std::set<std::string> expected;
    };
    const std::set<std::string> all{"rsa", "sm2", "enc", "expired", "issued", "certonly", "other"};
    const std::vector<Case> cases = {
        {"no filter", {}, all},
        {"issuer any of two, case ignored",
         {filter(VEK_CERT_FILTER_ISSUER_DN,
                 "cn=alice rsa,o=test org,c=cn,emailaddress=alice@example.com|CN=Grace Other,O=Other Org,C=CN")},
         {"rsa", "issued", "other"}},
        {"issuer nobody has", {filter(VEK_CERT_FILTER_ISSUER_DN, "CN=Nobody")}, {}},
        {"serial exact", {filter(VEK_CERT_FILTER_SUBJECT_SN, rsaSerial)}, {"rsa"}},
        {"serial in another case", {filter(VEK_CERT_FILTER_SUBJECT_SN, lowerSerial)}, {}},
        {"subject DN", {filter(VEK_CERT_FILTER_SUBJECT_DN, rsaDN)}, {"rsa"}},
        {"e-mail", {filter(VEK_CERT_FILTER_EMAIL, "alice@example.com")}, {"rsa"}},
        {"base64", {filter(VEK_CERT_FILTER_BASE64, narrow(rsa.CertBase64))}, {"rsa"}},
        {"library name", {filter(VEK_CERT_FILTER_LIBNAME, kLibB)}, {"other"}},
        {"interface type",
         {filter(VEK_CERT_FILTER_KEY_INTERFACE_TYPE, "101")},
         {"rsa", "sm2", "enc", "expired", "issued", "certonly"}},
        {"signing keys",
         {filter(VEK_CERT_FILTER_KEY_SPEC, "1")},
         {"rsa", "sm2", "expired", "issued", "certonly", "other"}},
        {"exchange keys", {filter(VEK_CERT_FILTER_KEY_SPEC, "2")}, {"enc"}},
        {"key present",
         {filter(VEK_CERT_FILTER_KEY_ATTR_TYPE, "4")},
         {"rsa", "sm2", "enc", "expired", "issued", "other"}},
        {"valid now",
         {filter(VEK_CERT_FILTER_TIME_VALID_TYPE, "2")},
         {"rsa", "sm2", "enc", "issued", "certonly", "other"}},
        {"signing usage",
         {filter(VEK_CERT_FILTER_KEY_USAGE, "2")},
         {"rsa", "sm2", "expired", "issued", "certonly", "other"}},
        {"the toolkit's listing filters, all must hold",
         {filter(VEK_CERT_FILTER_KEY_ATTR_TYPE, "4"), filter(VEK_CERT_FILTER_KEY_SPEC, "1"),
          filter(VEK_CERT_FILTER_TIME_VALID_TYPE, "2")},
         {"rsa", "sm2", "issued", "other"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(list(dm, c.filters)), c.expected) << c.what;
}

TEST_F(Listing, TraceRecordsTheFiltersInOrder) {
    IVEKDeviceManager* dm = manager();
    list(dm, {filter(VEK_CERT_FILTER_ISSUER_DN, "CN=A;B|CN=C"), filter(VEK_CERT_FILTER_KEY_ATTR_TYPE, "4"),
              filter(VEK_CERT_FILTER_KEY_SPEC, "1")});
    const std::string trace = traceLog();
    // Filters are traced in the order given, as type:value joined by ';'. A ';' inside a value is
    // written as %3B, so "CN=A;B" appears as CN=A%3BB. No certificate matches, hence count=0.
    EXPECT_NE(trace.find(" event=list count=0 filters=0:CN=A%3BB|CN=C;6:4;5:1\n"), std::string::npos) << trace;
    // Each trace line carries the pid of the process that wrote it.
    EXPECT_NE(trace.find(" pid=" + std::to_string(getpid()) + " "), std::string::npos);
}

TEST_F(Listing, KeyRecordsAreReadWithTheirProductId) {
    // The list's GetData drops the product id; the provider must read records with GetItem.
    KeyList keys;
    keys.AddItem(keyRecord(kLibB, VEK_CRYPTO_INTERFACE_TYPE_P11, {}, {}, "PV01"));
    tag_VEK_KEY_INFO_EX copy;
    keys.GetData(0, copy);
    // Confirms that GetData returns the record with its product id check switched off.
    ASSERT_EQ(copy.PVIDEnable, FALSE);
    EXPECT_EQ(names(list(manager(&keys), {})), std::set<std::string>{"other"});
}

// A null output list is refused with kInvalidParameter, and the same manager then still lists all
// seven certificates.
TEST_F(Listing, NullListIsRefused) {
    IVEKDeviceManager* dm = manager();
    EXPECT_EQ(dm->GetCertList(nullptr, nullptr), VekError::kInvalidParameter);
    CertList certs;
    EXPECT_EQ(dm->GetCertList(nullptr, &certs), 0UL);
    EXPECT_EQ(certs.GetCount(), 7);
}

}  // namespace
