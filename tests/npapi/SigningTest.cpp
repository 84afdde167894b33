// The script methods over the real toolkit and the software key: opening and closing the
// one handle, settings, errors and their messages, and signatures that OpenSSL verifies
// against the certificate the plug-in reports.
#include "PluginFixture.h"

#include "SignatureCheck.h"
#include "VekErrorCodes.h"

namespace nptest {
namespace {

using vektest::Bytes;
using vektest::bytesOf;
using vektest::fromBase64;
using vektest::toBase64;

// The helpers read the certificate and the digest algorithm back from the plug-in after each
// signing, so every check concerns the latest signature only.
class PluginSigning : public SoftKeyPluginTest {
protected:
    // The certificate of the last signing, checked to be the device's.
    std::string signingCert() {
        const std::string cert = text("GetSignCert");
        // The reported certificate's serial must match the store's signer, not merely any
        // certificate that verifies.
        EXPECT_EQ(vektest::describeCert(cert).serialHex, serial());
        return cert;
    }

    void expectP1(const std::string& signature, const Bytes& data) {
        ASSERT_FALSE(signature.empty()) << lastMessage();
        // The digest algorithm is read from the plug-in, so the check follows whatever
        // SetDigestAlg left in place.
        EXPECT_TRUE(vektest::verifyP1(signingCert(), data, fromBase64(signature), text("GetDigestAlg")));
    }

    void expectP7(const std::string& signature, const Bytes& data, bool detached) {
        ASSERT_FALSE(signature.empty()) << lastMessage();
        const Bytes der = fromBase64(signature);
        EXPECT_EQ(vektest::describeP7(der).detached, detached);
        // A detached signature needs the data passed in; an attached one gets nullptr and yields
        // its embedded content. Either way, the recovered content must equal the data that was
        // signed.
        const auto content = vektest::verifyP7(der, signingCert(), detached ? &data : nullptr);
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(*content, data);
    }
};

TEST_F(PluginSigning, InitializeOpensTheHandleOnceAndFinalizeClosesIt) {
    const ScriptArg notXml = ScriptArg::Text("not xml");
    ASSERT_EQ(number("Initialize", {ScriptArg::Text(keyXml())}), 1);
    // A second Initialize keeps the open handle, whatever it passes.
    EXPECT_EQ(number("Initialize", {notXml}), 1);
    // The ignored second Initialize leaves no error behind.
    EXPECT_EQ(lastError(), 0);
    expectP1(text("P1SignString", {ScriptArg::Text("still open")}), bytesOf("still open"));

    EXPECT_EQ(number("Finalize"), 0);
    // Once the handle is closed, a bad argument really is parsed: the answer is 0 and the last
    // error is kCreateObjectFailed.
    EXPECT_EQ(number("Initialize", {notXml}), 0);
    EXPECT_EQ(lastError(), scriptCode(VekError::kCreateObjectFailed));
    EXPECT_EQ(lastMessage(), "创建对象失败");

    // Pages that pass (algorithm, keyXml) take the key XML from the second argument.
    EXPECT_EQ(number("Initialize", {ScriptArg::Text("RSA"), ScriptArg::Text(keyXml())}), 1);
    EXPECT_EQ(number("Finalize"), 0);
    // With two or more arguments the second is the key XML: "not xml" there fails even though the
    // first argument is valid, and the three-argument call succeeds because its second argument is
    // valid.
    EXPECT_EQ(number("Initialize", {ScriptArg::Text(keyXml()), notXml}), 0);
    EXPECT_EQ(number("Initialize", {ScriptArg::Text(keyXml()), ScriptArg::Text(keyXml()), notXml}), 1);
}

TEST_F(PluginSigning, ToolkitFailuresArriveWithTheirOwnMessages) {
    open();
    // The returned number and the stored last error are the same code.
    EXPECT_EQ(number("SetDigestAlg", {ScriptArg::Text("NOPE")}), scriptCode(VekError::kHashFailed));
    EXPECT_EQ(lastError(), -536870810);
    EXPECT_EQ(lastMessage(), "HASH运算错误");

    // With this filter in place no certificate qualifies, so signing fails with kCertNotFound and
    // no certificate is reported; ClearFilter below restores signing.
    EXPECT_EQ(number("AddFilter", {ScriptArg::Int(1), ScriptArg::Text("00")}), 0);
    EXPECT_EQ(text("P1SignString", {ScriptArg::Text("data")}), "");
    EXPECT_EQ(lastError(), scriptCode(VekError::kCertNotFound));
    EXPECT_EQ(lastMessage(), "证书未发现");
    EXPECT_EQ(text("GetSignCert"), "") << "no certificate was chosen";

    EXPECT_EQ(number("ClearFilter"), 0);
    expectP1(text("P1SignString", {ScriptArg::Text("data")}), bytesOf("data"));
}

TEST_F(PluginSigning, AWrongPinMessageNamesTheAttemptsLeft) {
    open();
    // From now on the dialogs answer with a wrong PIN; each attempt lowers the count of chances
    // left, which starts from the layout's 3 retries.
    answerWithPin("00000000");
    EXPECT_EQ(text("P1SignString", {ScriptArg::Text("data")}), "");
    EXPECT_EQ(lastError(), scriptCode(VekError::kPinIncorrect));
    EXPECT_EQ(lastMessage(), "您输入的PIN码错误，请重新输入,您还有2次机会");
    EXPECT_EQ(text("P1SignString", {ScriptArg::Text("data")}), "");
    EXPECT_EQ(lastMessage(), "您输入的PIN码错误，请重新输入,您还有1次机会");
    // Without a handle the plug-in's own table answers.
    EXPECT_EQ(number("Finalize"), 0);
    EXPECT_EQ(number("SetChooseSingleCert", {ScriptArg::Int(0)}), scriptCode(VekError::kInvalidHandle));
    EXPECT_EQ(lastMessage(), "无效句柄");
}

TEST_F(PluginSigning, SignaturesVerifyAgainstTheReportedCertificate) {
    open();
    // Bytes 0x00 and 0xFF travel through base64 untouched, so the signature covers them exactly.
    const Bytes binary = {0x00, 0x01, 0xFE, 0xFF, 'b', 'i', 'n'};
    expectP1(text("P1Sign", {ScriptArg::Text(toBase64(binary))}), binary);
    // Text is signed over its exact UTF-8 bytes, a character outside the BMP included.
    const std::string unicode = "签名😀";
    expectP1(text("P1SignString", {ScriptArg::Text(unicode)}), bytesOf(unicode));
    // Flags (0, 1) must give an attached signature and (1, 1) a detached one, as describePS7
    // reports from the DER.
    expectP7(text("P7Sign", {ScriptArg::Text(toBase64(binary)), ScriptArg::Int(0), ScriptArg::Int(1)}), binary, false);
    expectP7(text("P7SignString", {ScriptArg::Text(unicode), ScriptArg::Int(1), ScriptArg::Int(1)}), bytesOf(unicode),
             true);
    // The store's signer holds an rsa2048 key.
    EXPECT_EQ(text("GetSignCertType"), "RSA");
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(lastMessage(), "操作成功");
}

TEST_F(PluginSigning, CertificateListAndLookup) {
    open();
    // "\r\n" separates entries and " " separates subject from serial; with one certificate, only
    // the second separator appears.
    const std::string list = text("GetCertList", {ScriptArg::Text("\r\n"), ScriptArg::Text(" ")});
    EXPECT_EQ(list, "CN=Plugin Signer,O=Dolv Test,C=CN " + serial());
    EXPECT_EQ(number("CheckCertIsExist", {ScriptArg::Text(serial())}), 1);
    EXPECT_EQ(lastError(), 0);
    // An unknown serial answers 0 with the last error still 0, unlike the no-handle case, which
    // sets kInvalidHandle.
    EXPECT_EQ(number("CheckCertIsExist", {ScriptArg::Text("0123456789ABCDEF")}), 0);
    EXPECT_EQ(lastError(), 0);
}

TEST_F(PluginSigning, FlagsReachTheProviderAsZeroOrOne) {
    open();
    ASSERT_EQ(number("CallQueueEnable", {ScriptArg::Int(5), ScriptArg::Int(0)}), 0);
    expectP7(text("P7Sign", {ScriptArg::Text(toBase64(bytesOf("flags"))), ScriptArg::Int(2), ScriptArg::Int(0)}),
             bytesOf("flags"), true);
    const std::string journal = text("CallQueueGet");
    // The P7Sign flags 2 and 0 reach the provider as detached=1, cert=0, and the signature indeed
    // comes out detached.
    EXPECT_NE(journal.find("detached=1, cert=0"), std::string::npos) << journal;
    EXPECT_EQ(number("CallQueueClear"), 0);
    EXPECT_EQ(text("CallQueueGet"), "");
    // A cleared journal answers empty text and records kDataNotReady as the last error.
    EXPECT_EQ(lastError(), scriptCode(VekError::kDataNotReady));
}

}  // namespace
}  // namespace nptest
