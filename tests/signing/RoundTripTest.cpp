// Signatures made through the exported API with the software key, each one
// verified with OpenSSL against the certificate the toolkit reports.
#include "PinResult.h"
#include "SigningFixture.h"

#include <algorithm>
#include <cctype>

namespace signtest {
namespace {

// Text with non-ASCII characters: signed over all of its UTF-8 bytes.
const std::string kText = "合同 No.42: pay 100 EUR \xE2\x82\xAC";

// Base64 of kText with a line break and blanks inside, which decoding skips.
std::string wrappedBase64(const std::string& data) {
    std::string b64 = toBase64(bytesOf(data));
    // Inserting at 8 before 4 keeps both positions in the original text, so ABCDEFGHIJ becomes
    // "ABCD EFGH\r\nIJ"; input shorter than 8 Base64 characters would throw.
    b64.insert(8, "\r\n");
    b64.insert(4, " ");
    return b64;
}

// One PKCS#1 case: digest is handed to SetDigestAlg, and expectedDigest is what GetDigestAlg must
// report and what verification uses, kept as written, so "sha256" stays lower case.
struct P1Case {
    const char* name;
    bool sm2;
    const char* digest;  // nullptr: the certificate's configured digest
    const char* expectedDigest;
    bool base64;
};

class P1RoundTrip : public SigningTest, public ::testing::WithParamInterface<P1Case> {};

TEST_P(P1RoundTrip, SignatureVerifiesAgainstTheReportedCertificate) {
    const P1Case& c = GetParam();
    const LabCert& cert = c.sm2 ? lab().sm2() : lab().rsaA();
    lab().answerDialogWith(cert);
    // With no digest set, the handle falls back to the certificate's configured digest, SHA256 for
    // rsaA and SM3 for sm2 in these cases.
    if (c.digest) {
        ASSERT_EQ(XQSA_SetDigestAlg(handle(), c.digest), 0);
    }

    // The base64 flag makes the toolkit decode the input first; either way the signature must
    // cover kText's UTF-8 bytes, which verification below checks.
    const std::string input = c.base64 ? wrappedBase64(kText) : kText;
    ASSERT_EQ(XQSA_P1Sign(handle(), input.c_str(), c.base64), 0) << std::hex << toolkit().lastError();
    // Per the fixture, only the call journal may remain alive after signing.
    expectNoLiveObjects();

    const Fetched signature = toolkit().p1Result();
    ASSERT_EQ(signature.code, 0);
    EXPECT_EQ(toolkit().digest().text, c.expectedDigest);
    // The reported type is compared with the key type the lab records for the certificate.
    EXPECT_EQ(toolkit().certType().text, cert.keyType);
    // signingCert also checks that the reported certificate's serial is the one chosen in the
    // dialog.
    const std::string certB64 = signingCert(cert);
    EXPECT_TRUE(verifyP1(certB64, bytesOf(kText), fromBase64(signature.text), c.expectedDigest));
}

INSTANTIATE_TEST_SUITE_P(Digests, P1RoundTrip,
                         ::testing::Values(P1Case{"RsaSha1Text", false, "SHA1", "SHA1", false},
                                           P1Case{"RsaSha256Text", false, "SHA256", "SHA256", false},
                                           P1Case{"RsaSm3Text", false, "SM3", "SM3", false},
                                           P1Case{"RsaSha256Base64", false, "sha256", "sha256", true},
                                           P1Case{"RsaConfiguredDigestBase64", false, nullptr, "SHA256", true},
                                           P1Case{"Sm2Text", true, nullptr, "SM3", false},
                                           P1Case{"Sm2Base64", true, "SM3", "SM3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One PKCS#7 shape: detached output omits the content, and includeCert decides whether the
// signer's certificate is embedded.
struct P7Case {
    const char* name;
    bool detached;
    bool includeCert;
};

class P7RoundTrip : public SigningTest, public ::testing::WithParamInterface<P7Case> {};

TEST_P(P7RoundTrip, SignedDataVerifiesAndCarriesWhatWasAskedFor) {
    const P7Case& c = GetParam();
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_SetDigestAlg(handle(), "SHA256"), 0);
    // The last two arguments carry the detached and include-certificate choices; the input is
    // plain text.
    ASSERT_EQ(XQSA_P7Sign(handle(), kText.c_str(), 0, c.detached, c.includeCert), 0)
        << std::hex << toolkit().lastError();
    expectNoLiveObjects();

    const Fetched p7 = toolkit().p7Result();
    ASSERT_EQ(p7.code, 0);
    const Bytes der = fromBase64(p7.text);
    const P7Facts facts = describeP7(der);
    ASSERT_TRUE(facts.parsed);
    EXPECT_EQ(facts.detached, c.detached);
    // Exactly one embedded certificate when asked for, none otherwise.
    EXPECT_EQ(facts.embeddedCerts, c.includeCert ? 1 : 0);

    const std::string certB64 = signingCert(lab().rsaA());
    const Bytes content = bytesOf(kText);
    // Detached data needs the content supplied for verification, while attached data carries it;
    // either way the content verifyP7 returns must equal kText.
    const auto verified = verifyP7(der, certB64, c.detached ? &content : nullptr);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, content);
}

INSTANTIATE_TEST_SUITE_P(Shapes, P7RoundTrip,
                         ::testing::Values(P7Case{"AttachedWithCert", false, true},
                                           P7Case{"AttachedWithoutCert", false, false},
                                           P7Case{"DetachedWithCert", true, true},
                                           P7Case{"DetachedWithoutCert", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One P7SignFromP1 input: Base64 or plain text, attached or detached output.
struct FromP1Case {
    const char* name;
    bool base64;
    bool detached;
};

class P7FromP1RoundTrip : public SigningTest, public ::testing::WithParamInterface<FromP1Case> {};

TEST_P(P7FromP1RoundTrip, AssembledSignedDataVerifiesOverTheSignedBytes) {
    const FromP1Case& c = GetParam();
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_SetDigestAlg(handle(), "SHA256"), 0);
    const std::string input = c.base64 ? wrappedBase64(kText) : kText;
    // P7SignFromP1 signs in two steps, a PKCS#1 signature and then SignedData wrapping it; the
    // results of both steps are checked below.
    ASSERT_EQ(XQSA_P7SignFromP1(handle(), input.c_str(), c.base64, c.detached), 0) << std::hex << toolkit().lastError();
    expectNoLiveObjects();

    const Fetched p7 = toolkit().p7FromP1Result();
    ASSERT_EQ(p7.code, 0);
    EXPECT_EQ(toolkit().p7Result().text, p7.text);  // one slot behind both getters
    const std::string certB64 = signingCert(lab().rsaA());
    const Bytes content = bytesOf(kText);
    const Bytes der = fromBase64(p7.text);
    EXPECT_EQ(describeP7(der).detached, c.detached);
    const auto verified = verifyP7(der, certB64, c.detached ? &content : nullptr);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, content);
    // The PKCS#1 step's signature is kept in its own slot.
    EXPECT_TRUE(verifyP1(certB64, content, fromBase64(toolkit().p1Result().text), "SHA256"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, P7FromP1RoundTrip,
                         ::testing::Values(FromP1Case{"TextAttached", false, false},
                                           FromP1Case{"TextDetached", false, true},
                                           FromP1Case{"Base64Attached", true, false},
                                           FromP1Case{"Base64Detached", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigningTest, PresetCertificateAndPinSignWithoutADialog) {
    lab().cancelDialog();
    const LabCert& cert = lab().rsaB();
    // With the dialog cancelled and nothing preset, the preset signing has no certificate.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignStrEx(handle(), "data", 0, 0, 1)), kNoCertSelected);
    ASSERT_EQ(XQSA_SetCert(handle(), cert.serial.c_str()), 1) << std::hex << toolkit().lastError();
    ASSERT_EQ(XQSA_SetPinCode(handle(), cert.pin.c_str()), 1);
    ASSERT_EQ(XQSA_SetDigestAlg(handle(), "SHA256"), 0);
    // The preset certificate and PIN sign without any dialog, as the dialog count confirms.
    ASSERT_EQ(XQSA_P7SignStrEx(handle(), kText.c_str(), 0, 0, 1), 0) << std::hex << toolkit().lastError();
    EXPECT_EQ(lab().dialogsShown(), 0);
    expectNoLiveObjects();

    const auto verified = verifyP7(fromBase64(toolkit().p7Result().text), signingCert(cert), nullptr);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, bytesOf(kText));
}

TEST_F(SigningTest, PresetCertificateRefusals) {
    // A refused SetCert records its code as the last error, but a null PIN leaves the last error
    // at 0 though SetPinCode returns kInvalidParameter.
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetCert(handle(), "0000")), kCertNotFound);
    EXPECT_EQ(toolkit().lastError(), kCertNotFound);
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetPinCode(handle(), nullptr)), kInvalidParameter);
    EXPECT_EQ(toolkit().lastError(), 0u);
    // A null handle makes these calls return -1 rather than a VekError code.
    EXPECT_EQ(XQSA_SetCert(nullptr, "0000"), -1);
    EXPECT_EQ(XQSA_SetPinCode(nullptr, "1"), -1);
    EXPECT_EQ(XQSA_P7SignStrEx(nullptr, "data", 0, 0, 1), -1);
}

struct PinSignCase {
    const char* name;
    bool sm2;
    bool base64;
};

class PinSignRoundTrip : public SigningTest, public ::testing::WithParamInterface<PinSignCase> {};

TEST_P(PinSignRoundTrip, JsonCarriesAVerifiableSignatureAndItsCertificate) {
    const PinSignCase& c = GetParam();
    const LabCert& cert = c.sm2 ? lab().sm2() : lab().rsaA();
    // The dialog is cancelled, so success shows that signing by serial and PIN needs no dialog.
    lab().cancelDialog();
    // Peers rely on SHA1 for RSA whatever digest the handle was set to.
    ASSERT_EQ(XQSA_SetDigestAlg(handle(), "SHA256"), 0);
    const std::string input = c.base64 ? wrappedBase64(kText) : kText;
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), input.c_str(), c.base64), 0)
        << std::hex << toolkit().lastError();
    EXPECT_EQ(lab().dialogsShown(), 0);
    expectNoLiveObjects();

    const Fetched json = toolkit().pinResult();
    ASSERT_EQ(json.code, 0);
    const Json::Value root = parsedPinResult(json.text);
    ASSERT_TRUE(root.isObject()) << json.text;
    // Exactly the five members read below: result, algid, signalgid, cert and signdata.
    EXPECT_EQ(root.size(), 5u);
    EXPECT_EQ(root["result"].asInt(), 0);
    // RSA reports SHA1 despite the SHA256 setting above; SM2 reports SM3.
    EXPECT_EQ(root["algid"].asString(), c.sm2 ? "SM3" : "SHA1");
    EXPECT_EQ(root["signalgid"].asString(), c.sm2 ? "SM2" : "RSA");
    const std::string certB64 = root["cert"].asString();
    EXPECT_EQ(describeCert(certB64).keyType, cert.keyType);
    // The signature is checked against the certificate inside the JSON, with the digest the JSON
    // names.
    EXPECT_TRUE(verifyP1(certB64, bytesOf(kText), fromBase64(root["signdata"].asString()), root["algid"].asString()));
}

// SM2 is covered only with text input.
INSTANTIATE_TEST_SUITE_P(Keys, PinSignRoundTrip,
                         ::testing::Values(PinSignCase{"RsaText", false, false}, PinSignCase{"RsaBase64", false, true},
                                           PinSignCase{"Sm2Text", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigningTest, PinSigningFailuresLeaveTheFailureJson) {
    // Every refusal below leaves this JSON, whatever code it returns.
    const std::string failure = "{\"result\":-1,\"remainretrycount\":-1}";
    struct Refusal {
        const char* name;
        std::string serial;
        const char* data;
        int base64;
        unsigned code;
    };
    // A serial differing from rsaA's only in letter case; if lower-casing changes nothing,
    // appending 0 still gives a serial that matches no certificate, so either way the lookup must
    // report kCertNotFound.
    std::string upper = lab().rsaA().serial;
    std::string lower = upper;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string otherCase = lower != upper ? lower : upper + "0";
    // Empty serial and empty data give kInvalidHandle rather than kInvalidParameter; "====" is
    // only padding, decodes to no bytes, and gives kInvalidParameter.
    for (const Refusal& r :
         {Refusal{"serial in another letter case", otherCase, "data", 0, kCertNotFound},
          Refusal{"empty serial", "", "data", 0, kInvalidHandle}, Refusal{"empty data", upper, "", 0, kInvalidHandle},
          Refusal{"base64 without bytes", upper, "====", 1, kInvalidParameter}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(static_cast<unsigned>(
                      XQSA_P1SignWithPin(handle(), r.serial.c_str(), lab().rsaA().pin.c_str(), r.data, r.base64)),
                  r.code);
        EXPECT_EQ(toolkit().pinResult().text, failure);
    }
    // With a null handle the PIN calls return kInvalidParameter, not the -1 of SetCert and the
    // other calls.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(nullptr, "1", "1", "1", 0)), kInvalidParameter);
    EXPECT_EQ(static_cast<unsigned>(XQSA_GetP1SignResultWithPin(nullptr, nullptr, nullptr)), kInvalidParameter);
}

TEST_F(SigningTest, InputRules) {
    lab().answerDialogWith(lab().rsaA());
    // A null input gives kInvalidParameter and an empty one kInvalidHandle; blanks, a line break
    // and padding decode to no bytes, which is kInvalidParameter.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), nullptr, 0)), kInvalidParameter);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "", 0)), kInvalidHandle);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "= =\r\n=", 1)), kInvalidParameter);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7Sign(handle(), "", 0, 0, 0)), kInvalidHandle);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignFromP1(handle(), nullptr, 0, 0)), kInvalidParameter);
    // The input checks run before any dialog is shown.
    EXPECT_EQ(lab().dialogsShown(), 0);
    EXPECT_EQ(XQSA_P1Sign(nullptr, "data", 0), -1);
}

TEST_F(SigningTest, DigestSettingIsKeptAsWrittenAndOutlivesAFailedSetting) {
    Fetched digest = toolkit().digest();
    // A fresh handle has no digest setting: GetDigestAlg fails with kHashFailed and sets the
    // length to 0, replacing the 77.
    EXPECT_EQ(static_cast<unsigned>(digest.code), kHashFailed);
    int length = 77;
    EXPECT_EQ(static_cast<unsigned>(XQSA_GetDigestAlg(handle(), nullptr, &length)), kHashFailed);
    EXPECT_EQ(length, 0);
    // An empty name is refused as a parameter error, an unknown one as kHashFailed.
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetDigestAlg(handle(), "")), kInvalidParameter);
    ASSERT_EQ(XQSA_SetDigestAlg(handle(), "sha256"), 0);
    // The refused "SHA-256" leaves the earlier setting, still spelled "sha256".
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetDigestAlg(handle(), "SHA-256")), kHashFailed);
    EXPECT_EQ(toolkit().digest().text, "sha256");
}

TEST_F(SigningTest, CertificateQueriesBeforeAnySelection) {
    EXPECT_EQ(static_cast<unsigned>(toolkit().signCert().code), kFailed);
    EXPECT_EQ(static_cast<unsigned>(toolkit().certType().code), kFailed);
    int length = 0;
    // With null buffer and length, GetSignCert returns 11, not the kFailed that the fetched query
    // reports.
    EXPECT_EQ(XQSA_GetSignCert(handle(), nullptr, nullptr), 11);
    // GetSignVersion succeeds with length 0 even before a selection.
    EXPECT_EQ(XQSA_GetSignVersion(handle(), nullptr, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(SigningTest, CertificateTypeIsATerminatedCopy) {
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_P1Sign(handle(), "data", 0), 0) << std::hex << toolkit().lastError();
    // The buffer starts without a terminator so the check below sees whether the copy wrote one.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    int length = 3;
    // A length of 3 is too short: the call returns 4 and sets length to 4, three letters and a
    // terminating zero.
    EXPECT_EQ(XQSA_GetSignCertType(handle(), buffer, &length), 4);
    EXPECT_EQ(length, 4);
    ASSERT_EQ(XQSA_GetSignCertType(handle(), buffer, &length), 0);
    // The second call copies "RSA" with its terminator into exactly four bytes.
    EXPECT_EQ(std::string(buffer, 4), std::string("RSA\0", 4));
    EXPECT_EQ(length, 4);
}

}  // namespace
}  // namespace signtest
