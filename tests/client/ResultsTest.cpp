// The text results, checked with OpenSSL against the certificate the library reports:
// PKCS#1 and PKCS#7 signatures, the certificate list, signing by serial number and PIN.
#include "ClientFixture.h"

#include "SignatureCheck.h"
#include "SoftKeyProvider.h"
#include "VekErrorCodes.h"

#include <json/json.h>

#include <cctype>
#include <sstream>

namespace clienttest {
namespace {

using namespace VekError;
using vektest::bytesOf;
using vektest::describeCert;
using vektest::describeP7;
using vektest::fromBase64;
using vektest::toBase64;

// Mixes ASCII with non-ASCII characters, so the signed bytes include multibyte sequences.
const std::string kText = "text to sign, 签名";

// The certificate of the last signing; empty when the library gives none.
std::string signCert() { return takeText(GetSignCert()).value_or(""); }

// Signer A signs the plain text through P1SignString, and signer B signs the same bytes
// base64-encoded through P1Sign. Each signature must verify with SHA-256 against the certificate
// the library then reports, and that certificate's serial must name the chosen signer.
TEST_F(ClientTest, P1SignaturesVerifyAgainstTheSigningCertificate) {
    open();
    struct Case {
        const char* name;
        const Signer* signer;
        bool base64;
    } cases[] = {{"P1SignString", &signerA(), false}, {"P1Sign", &signerB(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each signing, so the dialog picks that case's certificate.
        answerWith(*c.signer);
        const std::optional<std::string> signature =
            takeText(c.base64 ? P1Sign(toBase64(bytesOf(kText)).c_str()) : P1SignString(kText.c_str()));
        ASSERT_TRUE(signature) << std::hex << GetLastError();
        EXPECT_EQ(GetLastError(), 0u);
        const std::string cert = signCert();
        EXPECT_EQ(describeCert(cert).serialHex, c.signer->serial);
        EXPECT_TRUE(vektest::verifyP1(cert, bytesOf(kText), fromBase64(*signature), "SHA256"));
    }
}

// Tries all eight combinations of base64 input, detached and includeCert. The structure must match
// the flags, and verifying must give back the original bytes.
TEST_F(ClientTest, P7SignaturesCarryWhatWasAsked) {
    open();
    answerWith(signerA());
    const vektest::Bytes data = bytesOf(kText);
    struct Case {
        bool base64;
        bool detached;
        bool includeCert;
    } cases[] = {{false, false, false}, {false, false, true}, {false, true, false}, {false, true, true},
                 {true, false, false},  {true, false, true},  {true, true, false},  {true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.base64 ? "P7Sign" : "P7SignString") << " detached=" << c.detached
                                          << " includeCert=" << c.includeCert);
        const std::optional<std::string> signature =
            takeText(c.base64 ? P7Sign(toBase64(data).c_str(), c.detached, c.includeCert)
                              : P7SignString(kText.c_str(), c.detached, c.includeCert));
        ASSERT_TRUE(signature) << std::hex << GetLastError();
        const vektest::Bytes der = fromBase64(*signature);
        const vektest::P7Facts facts = describeP7(der);
        EXPECT_EQ(facts.detached, c.detached);
        EXPECT_EQ(facts.embeddedCerts, c.includeCert ? 1 : 0);
        // A detached signature carries no content, so only then is the data handed to the check.
        // In both cases the content returned must equal it.
        const auto content = vektest::verifyP7(der, signCert(), c.detached ? &data : nullptr);
        ASSERT_TRUE(content);
        EXPECT_EQ(*content, data);
    }
}

// Each line is "subject serial", and the lines are joined by newlines with none after the last.
TEST_F(ClientTest, CertListNamesEveryCertificateOnItsOwnLine) {
    open();
    // The devices are listed by name, tokenA first.
    const std::string expected =
        signerA().subject + " " + signerA().serial + "\n" + signerB().subject + " " + signerB().serial;
    EXPECT_EQ(takeText(GetCertList()), expected);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(ClientTest, CertListWithoutDeviceIsNullWithTheToolkitsCode) {
    // A layout with neither devices nor certificates. The list is then NULL, and the toolkit's
    // code is sign-extended as toolkitCode does.
    replaceStore({"client-empty", {}, {}});
    open();
    EXPECT_EQ(takeText(GetCertList()), std::nullopt);
    EXPECT_EQ(GetLastError(), toolkitCode(kObjectNotFound)) << std::hex << GetLastError();
}

// The JSON result in a block from the array allocator, released with delete[].
std::optional<std::string> takeJson(char* json) {
    if (!json) return std::nullopt;
    std::string text(json);
    delete[] json;
    return text;
}

// No dialog is answered here; the serial and PIN pick the certificate. The JSON names SHA1, unlike
// the SHA-256 used to check the dialog-driven P1 signatures, and its signdata must verify with
// SHA1 against its own cert field.
TEST_F(ClientTest, PinSigningGivesTheToolkitsJson) {
    open();
    const std::optional<std::string> json =
        takeJson(P1SignWithPin(signerB().serial.c_str(), signerB().pin.c_str(), toBase64(bytesOf(kText)).c_str()));
    ASSERT_TRUE(json) << std::hex << GetLastError();
    EXPECT_EQ(GetLastError(), 0u);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(*json);
    ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << *json;
    EXPECT_EQ(root["result"].asInt(), 0);
    EXPECT_EQ(root["algid"].asString(), "SHA1");
    EXPECT_EQ(root["signalgid"].asString(), "RSA");
    const std::string cert = root["cert"].asString();
    EXPECT_EQ(describeCert(cert).serialHex, signerB().serial);
    EXPECT_TRUE(vektest::verifyP1(cert, bytesOf(kText), fromBase64(root["signdata"].asString()), "SHA1"));
}

// Serial matching is exact. Signer A's lowercased serial is refused as not found, and a wrong PIN
// as incorrect, both with sign-extended toolkit codes.
TEST_F(ClientTest, PinSigningRefusals) {
    open();
    std::string lowerSerial = signerA().serial;
    for (char& ch : lowerSerial) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A serial made only of digits lowercases to itself, which would make the first case the same
    // as a correct request.
    ASSERT_NE(lowerSerial, signerA().serial) << "the serial number needs a letter for this case";
    struct Case {
        const char* name;
        std::string serial;
        std::string pin;
        unsigned long code;
    } cases[] = {
        {"serial in other letter case", lowerSerial, signerA().pin, toolkitCode(kCertNotFound)},
        {"wrong PIN", signerA().serial, "00000000", toolkitCode(kPinIncorrect)},
    };
    const std::string data = toBase64(bytesOf(kText));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(takeJson(P1SignWithPin(c.serial.c_str(), c.pin.c_str(), data.c_str())), std::nullopt);
        EXPECT_EQ(GetLastError(), c.code) << std::hex << GetLastError();
    }
}

// A second Initialize finalizes the first handle: one toolkit object and one provider
// journal stay alive, not two (LeakSanitizer would also report the lost one).
TEST_F(ClientTest, InitializeTwiceKeepsOneHandle) {
    open();
    open();
    // After two opens the provider counts one live object, so the first handle was released. After
    // Finalize it counts none.
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), 1);
    answerWith(signerA());
    EXPECT_TRUE(takeText(P1SignString("still signs")));
    EXPECT_EQ(Finalize(), 0);
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), 0);
}

}  // namespace
}  // namespace clienttest
