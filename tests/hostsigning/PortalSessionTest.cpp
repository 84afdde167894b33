// A page's command sessions in this process, as a per-user service runs them: the
// dispatcher over the real toolkit, the software key as the device, OpenSSL checking
// every signature against the certificate the session reports.
#include "PortalFixture.h"
#include "SignatureCheck.h"
#include "SoftKeyProvider.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace portaltest {
namespace {

using vektest::bytesOf;
using vektest::describeCert;
using vektest::fromBase64;
using vektest::toBase64;

// The signed text mixes digits and punctuation with non-ASCII Latin and CJK characters, so every
// signature check also covers text beyond ASCII.
const std::string kText = "Zahlung 4711: 1.234,56 EUR an Dolv, 经办人签名";
constexpr int kNoResult = -536870781;  // a result whose size query reported no text
constexpr int kPinIncorrect = -536870826;

// One session runs through every step in turn, and each step relies on the state the earlier ones
// left. setcert and setpincode come before the first signing, and the signings after the dialog is
// primed must verify against a, even though b was set earlier.
TEST_F(PortalSession, OnePageSessionListsSelectsAndSigns) {
    const PortalCert& a = devices().a();
    const PortalCert& b = devices().b();
    initialize();
    // Call queue recording is switched on first so that callqueueget at the end has a journal of
    // this session's calls to return.
    ASSERT_EQ(run("callqueueenable", object({{"bCallQueueEnable", true}, {"bHeadInfoEnable", false}})), 0);
    // Before any signing there is no signing version, so the command gives the no-text result code
    // instead of a string.
    EXPECT_EQ(run("getsignversion"), kNoResult);

    // Both lists name each certificate once, by subject and serial number.
    const Json::Value list = run("getcertlist");
    ASSERT_TRUE(list.isString()) << list;
    // getcertlists uses the caller's separators: "|" between certificates and ";" between the two
    // fields of one. Rebuilding the CRLF-joined "subject serial" form from it must reproduce
    // getcertlist exactly, so both commands agree on order and content.
    const Json::Value lists = run("getcertlists", object({{"pSeparatorCert", "|"}, {"pSeparatorCertItem", ";"}}));
    ASSERT_TRUE(lists.isString()) << lists;
    std::string relisted;
    for (const std::string& entry : split(lists.asString(), "|")) {
        const std::vector<std::string> items = split(entry, ";");
        ASSERT_EQ(items.size(), 2u) << entry;
        relisted += (relisted.empty() ? "" : "\r\n") + items[0] + " " + items[1];
    }
    EXPECT_EQ(relisted, list.asString());
    // Each serial appears after a space, as the second field of a line. With exactly two lines,
    // checked below, this means each device certificate is listed once.
    for (const PortalCert* cert : {&a, &b})
        EXPECT_NE(list.asString().find(" " + cert->serial), std::string::npos) << list;
    EXPECT_EQ(split(list.asString(), "\r\n").size(), 2u);

    // checkcertisexist answers with a value of 1 or 0, not an error code, and an unknown serial
    // gives 0.
    EXPECT_EQ(run("checkcertisexist", object({{"serialnum", b.serial}})), 1);
    EXPECT_EQ(run("checkcertisexist", object({{"serialnum", "0BADC0DE"}})), 0);

    // Named certificate and preset PIN: no dialog takes part.
    ASSERT_EQ(run("setcert", object({{"serialnum", b.serial}})), 0);
    ASSERT_EQ(run("setpincode", object({{"pincode", b.pin}})), 0);
    const Json::Value strEx =
        run("p7signstrex", object({{"strValue", kText}, {"isDetach", false}, {"isIncludeCert", true}}));
    // The false flag matches isDetach false, and the check's result is compared with kText, so
    // both the signature and the attached content are checked.
    EXPECT_EQ(verifiedP7(strEx, signingCert(b), false, kText), kText);
    // getsigncerttype reports the key type of the certificate that just signed, which is b's.
    EXPECT_EQ(run("getsigncerttype"), "RSA");

    // The dialog's choice signs.
    devices().answerDialogWith(a);
    const Json::Value p1 = run("p1signstring", object({{"strValue", kText}}));
    ASSERT_TRUE(p1.isString()) << p1;
    const std::string certA = signingCert(a);
    // getsignhash names the digest of the last signing, and that same name is handed to verifyP1,
    // so a change of digest must show in both.
    const Json::Value digest = run("getsignhash");
    EXPECT_EQ(digest, "SHA256");
    EXPECT_TRUE(vektest::verifyP1(certA, bytesOf(kText), fromBase64(p1.asString()), digest.asString()));

    // p7sign takes its text as Base64. With isDetach true, the signature carries no content, so
    // verifiedP7 is told it is detached and is given kText separately.
    const Json::Value detached = run(
        "p7sign", object({{"strValueBase64", toBase64(bytesOf(kText))}, {"isDetach", true}, {"isIncludeCert", true}}));
    EXPECT_EQ(verifiedP7(detached, signingCert(a), true, kText), kText);
    const Json::Value attached =
        run("p7signstring", object({{"strValue", kText}, {"isDetach", false}, {"isIncludeCert", false}}));
    EXPECT_EQ(verifiedP7(attached, certA, false, kText), kText);
    // With isIncludeCert false the signature embeds no certificate, which is why certA is passed
    // to the check explicitly.
    EXPECT_EQ(vektest::describeP7(fromBase64(attached.asString())).embeddedCerts, 0);

    // Serial number and PIN: the JSON result names its certificate (RSA keys sign SHA1 here).
    const Json::Value withPin =
        run("p1signwithpin", object({{"bstrSN", b.serial}, {"bstrPIN", b.pin}, {"bstrOrg", toBase64(bytesOf(kText))}}));
    ASSERT_TRUE(withPin.isString()) << withPin;
    Json::Value pinResult;
    // p1signwithpin returns a JSON document inside a string. Once parsed, it must hold result 0,
    // the signer's certificate under cert and the Base64 signature under signdata.
    ASSERT_TRUE(Json::Reader().parse(withPin.asString(), pinResult)) << withPin;
    EXPECT_EQ(pinResult["result"], 0);
    // The signature is checked against the certificate carried in the reply, so that certificate
    // must be b's, matched by serial.
    EXPECT_EQ(describeCert(pinResult["cert"].asString()).serialHex, b.serial);
    EXPECT_TRUE(vektest::verifyP1(pinResult["cert"].asString(), bytesOf(kText),
                                  fromBase64(pinResult["signdata"].asString()), "SHA1"));

    const Json::Value journal = run("callqueueget");
    ASSERT_TRUE(journal.isString()) << journal;
    // Because recording was enabled at the start, the journal now holds this session's calls and
    // is not empty.
    EXPECT_FALSE(journal.asString().empty());

    // After finalize no toolkit object is left: signing returns an empty string, and the last
    // error is a fixed code.
    EXPECT_EQ(run("finalize"), 0);
    EXPECT_EQ(run("p1sign", object({{"strValueBase64", toBase64(bytesOf(kText))}})), "");
    EXPECT_EQ(run("getlasterror"), "4294967295");
}

// A wrong PIN fails with kPinIncorrect both when signing and when changing the PIN. After a
// successful change only the new PIN signs, and none of the PINs may appear in the log.
TEST_F(PortalSession, WrongPinIsReportedAndAChangedPinSigns) {
    const PortalCert& a = devices().a();
    const std::string newPin = "19283746";
    initialize();
    ASSERT_EQ(run("setcert", object({{"serialnum", a.serial}})), 0);
    // setpincode accepts any PIN; a PIN other than a's only fails once signing uses it.
    ASSERT_EQ(run("setpincode", object({{"pincode", "00000000"}})), 0);
    const Json::Value signing = object({{"strValue", kText}, {"isDetach", false}, {"isIncludeCert", true}});
    EXPECT_EQ(run("p7signstrex", signing), kPinIncorrect);
    EXPECT_EQ(run("getlasterror"), "3758096470");
    // The error text for the same failure is compared literally with the expected message.
    const Json::Value message = run("getlasterrormessage");
    EXPECT_EQ(message, "您输入的PIN码错误，请重新输入,您还有4次机会");

    // The lambda fixes the serial and the PIN type of 2, so the two calls below differ only in the
    // current and new PIN.
    const auto change = [&](const std::string& current, const std::string& next) {
        return run(
            "changepincode",
            object(
                {{"strCertSn", a.serial}, {"lPinCodeType", 2}, {"strCurPinCode", current}, {"strNewPinCode", next}}));
    };
    // A wrong current PIN is refused with the same code as a wrong signing PIN, and it leaves a's
    // PIN unchanged, as the next call shows.
    EXPECT_EQ(change("11110000", newPin), kPinIncorrect);
    EXPECT_EQ(change(a.pin, newPin), 0);
    ASSERT_EQ(run("setpincode", object({{"pincode", a.pin}})), 0);
    // Setting the old PIN succeeds; the failure only shows at signing, which proves the change
    // took effect.
    EXPECT_EQ(run("p7signstrex", signing), kPinIncorrect) << "the old PIN still signs";
    ASSERT_EQ(run("setpincode", object({{"pincode", newPin}})), 0);
    EXPECT_EQ(verifiedP7(run("p7signstrex", signing), signingCert(a), false, kText), kText);
    // A successful signing sets the last error back to 0.
    EXPECT_EQ(run("getlasterror"), "0");

    // Neither the command layer nor the toolkit wrote a PIN into the log.
    EXPECT_EQ(run("finalize"), 0);
    // The log can lag behind the commands, so the test waits up to ten seconds for the finalize
    // entry before scanning. Reading at once could miss entries and pass without checking them.
    ASSERT_TRUE(vektest::waitFor([] { return vektest::readFile(logFile()).find("finalize") != std::string::npos; },
                                 std::chrono::seconds(10)));
    const std::string log = vektest::readFile(logFile());
    // Every PIN used in the session, the wrong one included, is searched for as plain text.
    for (const std::string& pin : {a.pin, newPin, std::string("11110000")})
        EXPECT_EQ(log.find(pin), std::string::npos) << pin;
}

// The page reloads and initializes again: the earlier toolkit object is released, so the
// provider keeps the objects of one handle only.
TEST_F(PortalSession, ASecondInitializeReleasesTheFirstHandle) {
    initialize();
    // This is the provider's live object count after one initialize. The second initialize must
    // end at the same count, not twice as many.
    const long oneHandle = vektest::SoftKeyProvider::shared().liveObjects();
    EXPECT_GT(oneHandle, 0);
    initialize();
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), oneHandle);

    devices().answerDialogWith(devices().b());
    const Json::Value p1 = run("p1signstring", object({{"strValue", kText}}));
    ASSERT_TRUE(p1.isString()) << p1;
    EXPECT_TRUE(vektest::verifyP1(signingCert(devices().b()), bytesOf(kText), fromBase64(p1.asString()), "SHA256"));
    // Signing through the second handle leaves no lasting objects behind either.
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), oneHandle);
}

// Connection threads share the one handle: every signing still gives a signature of its
// own text, and the commands that need no toolkit answer meanwhile.
TEST_F(PortalSession, ConcurrentConnectionsShareTheHandle) {
    initialize();
    devices().answerDialogWith(devices().a());
    // One signing happens before the threads start, and every threaded signing below is checked
    // against a's certificate.
    ASSERT_TRUE(run("p1signstring", object({{"strValue", "warm-up"}})).isString());
    const std::string certA = signingCert(devices().a());

    constexpr int kThreads = 6;
    constexpr int kSigningsEach = 4;
    // Each thread has its own vector and writes only to it, so push_back needs no lock.
    std::vector<std::vector<std::string>> signatures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSigningsEach; ++i) {
                const std::string text = "thread " + std::to_string(t) + " text " + std::to_string(i);
                signatures[t].push_back(run("p1signstring", object({{"strValue", text}})).asString());
                // A command that needs no toolkit must keep giving its fixed version while other
                // threads sign.
                EXPECT_EQ(run("getversion"), "3.0.1.48");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(signatures[t].size(), static_cast<size_t>(kSigningsEach));
        for (int i = 0; i < kSigningsEach; ++i) {
            const std::string text = "thread " + std::to_string(t) + " text " + std::to_string(i);
            // Each signature must verify against the text built from its own thread and index, so
            // a reply swapped between threads fails here.
            EXPECT_TRUE(vektest::verifyP1(certA, bytesOf(text), fromBase64(signatures[t][i]), "SHA256")) << text;
        }
    }
}

}  // namespace
}  // namespace portaltest
