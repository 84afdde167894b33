// When the result slots change, which certificate is the selection, and what a
// wrong PIN reports.
#include "SigningFixture.h"

namespace signtest {
namespace {

TEST_F(SigningTest, ResultSlotsChangeOnlyWhenTheirOperationSucceeds) {
    // A fresh handle has nothing to hand out.
    EXPECT_EQ(toolkit().p1Result().code, 9);
    EXPECT_EQ(toolkit().p7Result().code, 9);
    // The P7SignFromP1 getter reports 10 where the other empty getters report 9.
    EXPECT_EQ(toolkit().p7FromP1Result().code, 10);
    EXPECT_EQ(toolkit().pinResult().code, 9);

    lab().answerDialogWith(lab().rsaA());
    // Successful dialog signings fill the PKCS#1 and PKCS#7 slots that the rest of the test
    // watches.
    ASSERT_EQ(XQSA_P1Sign(handle(), "first", 0), 0);
    const std::string p1 = toolkit().p1Result().text;
    ASSERT_EQ(XQSA_P7Sign(handle(), "first", 0, 0, 1), 0);
    const std::string p7 = toolkit().p7Result().text;
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p7.empty());

    // A cancelled dialog keeps both results; reading does not empty them.
    lab().cancelDialog();
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "second", 0)), kCancelled);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7Sign(handle(), "second", 0, 0, 1)), kCancelled);
    EXPECT_EQ(toolkit().p1Result().text, p1);
    EXPECT_EQ(toolkit().p7Result().text, p7);
    // The P7SignFromP1 getter reads the same slot as p7Result.
    EXPECT_EQ(toolkit().p7FromP1Result().text, p7);

    // Failing at its PKCS#1 step, P7SignFromP1 empties the PKCS#7 slot only.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignFromP1(handle(), "second", 0, 0)), kCancelled);
    // The emptied slot is back to the fresh-handle codes, while the PKCS#1 slot keeps its old
    // signature.
    EXPECT_EQ(toolkit().p7Result().code, 9);
    EXPECT_EQ(toolkit().p7FromP1Result().code, 10);
    EXPECT_EQ(toolkit().p1Result().text, p1);

    // A preset signing that fails leaves the PKCS#7 slot as it was.
    lab().answerDialogWith(lab().rsaA());
    // A successful P7SignFromP1 replaces both slots: the PKCS#1 result now differs from the first
    // one.
    ASSERT_EQ(XQSA_P7SignFromP1(handle(), "third", 0, 0), 0);
    const std::string fromP1 = toolkit().p7FromP1Result().text;
    EXPECT_NE(toolkit().p1Result().text, p1);
    // Empty input is refused with kInvalidHandle, and the PKCS#7 slot still holds the P7SignFromP1
    // output.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignStrEx(handle(), "", 0, 0, 1)), kInvalidHandle);
    EXPECT_EQ(toolkit().p7Result().text, fromP1);

    // Signing by serial number rewrites its JSON on failure and touches no slot.
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), lab().rsaA().serial.c_str(), lab().rsaA().pin.c_str(), "x", 0), 0);
    // A success JSON starts with result 0.
    EXPECT_EQ(toolkit().pinResult().text.rfind("{\"result\":0,", 0), 0u);
    // An unknown serial with an empty PIN must fail; the code is left open, but the JSON turns to
    // the failure text.
    EXPECT_NE(XQSA_P1SignWithPin(handle(), "0000", "", "x", 0), 0);
    EXPECT_EQ(toolkit().pinResult().text, "{\"result\":-1,\"remainretrycount\":-1}");
    EXPECT_EQ(toolkit().p7Result().text, fromP1);
    expectNoLiveObjects();
}

TEST_F(SigningTest, TheCertificateChosenInTheDialogIsTheOneThatSigns) {
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_P1Sign(handle(), "data", 0), 0);
    signingCert(lab().rsaA());

    // Each dialog answer selects a certificate and the next signing uses it, so rsaB replaces
    // rsaA.
    lab().answerDialogWith(lab().rsaB());
    ASSERT_EQ(XQSA_P1Sign(handle(), "data", 0), 0);
    const std::string certB = signingCert(lab().rsaB());
    // The signature is verified with the reported certificate and the handle's current digest.
    EXPECT_TRUE(verifyP1(certB, bytesOf("data"), fromBase64(toolkit().p1Result().text), toolkit().digest().text));

    // Cancelling keeps the earlier choice.
    lab().cancelDialog();
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7Sign(handle(), "data", 0, 0, 1)), kCancelled);
    signingCert(lab().rsaB());
}

TEST_F(SigningTest, TheLastNamedCertificateIsTheOneThatSigns) {
    // With the dialog cancelled, only the SetCert selections can sign.
    lab().cancelDialog();
    ASSERT_EQ(XQSA_SetCert(handle(), lab().rsaA().serial.c_str()), 1);
    // The second SetCert replaces the first, and the PIN set belongs to rsaB.
    ASSERT_EQ(XQSA_SetCert(handle(), lab().rsaB().serial.c_str()), 1);
    ASSERT_EQ(XQSA_SetPinCode(handle(), lab().rsaB().pin.c_str()), 1);
    // Detached without certificate, so verification below is given the content.
    ASSERT_EQ(XQSA_P7SignStrEx(handle(), "data", 0, 1, 0), 0) << std::hex << toolkit().lastError();
    const Bytes content = bytesOf("data");
    EXPECT_TRUE(verifyP7(fromBase64(toolkit().p7Result().text), signingCert(lab().rsaB()), &content).has_value());

    // A refused SetCert keeps the selection.
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetCert(handle(), "0000")), kCertNotFound);
    signingCert(lab().rsaB());
}

TEST_F(SigningTest, WrongPinReportsTheRetriesLeftUntilTheKeyLocks) {
    const LabCert& cert = lab().rsaA();
    lab().cancelDialog();
    ASSERT_EQ(XQSA_SetCert(handle(), cert.serial.c_str()), 1);
    // A preset wrong PIN makes every signing fail until the key locks.
    ASSERT_EQ(XQSA_SetPinCode(handle(), "wrong-pin"), 1);
    unsigned code = 0;
    int attempts = 0;
    // Starting above any real count lets the first message pass the decreasing check.
    int lastRetries = 1000;
    // At most 20 attempts; the loop stops at the first code other than kPinIncorrect, expected to
    // be kPinLocked.
    for (; attempts < 20; ++attempts) {
        code = static_cast<unsigned>(XQSA_P7SignStrEx(handle(), "data", 0, 0, 1));
        if (code != kPinIncorrect) break;
        const std::string message = toolkit().lastMessage().text;
        const size_t at = message.find("还有");
        ASSERT_NE(at, std::string::npos) << message;
        // The retry count is the number right after 还有 in the message, read by stoi, which skips
        // leading blanks and stops at the first non-digit.
        const int retries = std::stoi(message.substr(at + std::string("还有").size()));
        // Each wrong attempt must report fewer retries than the one before.
        EXPECT_LT(retries, lastRetries);
        lastRetries = retries;
        expectNoLiveObjects();
    }
    EXPECT_EQ(code, kPinLocked);
    EXPECT_GT(attempts, 0);
    // The last refusal before locking reported exactly one retry left.
    EXPECT_EQ(lastRetries, 1);
    // The right PIN no longer helps.
    ASSERT_EQ(XQSA_SetPinCode(handle(), cert.pin.c_str()), 1);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignStrEx(handle(), "data", 0, 0, 1)), kPinLocked);
}

TEST_F(SigningTest, ChangedPinReplacesTheOldOne) {
    const LabCert& cert = lab().rsaB();
    const std::string newPin = "654321";
    // Changing the PIN by serial needs no selection; afterwards the old PIN is refused and the new
    // one signs.
    ASSERT_EQ(XQSA_ChangePinCode(handle(), cert.serial.c_str(), 2, cert.pin.c_str(), newPin.c_str()), 0);
    expectNoLiveObjects();
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "x", 0)),
              kPinIncorrect);
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), newPin.c_str(), "x", 0), 0);

    // An empty serial number means the selected certificate.
    EXPECT_EQ(static_cast<unsigned>(XQSA_ChangePinCode(handle(), "", 2, newPin.c_str(), cert.pin.c_str())),
              kNoCertSelected);
    // Once rsaB is selected, the empty serial reaches it and the PIN is changed back.
    ASSERT_EQ(XQSA_SetCert(handle(), cert.serial.c_str()), 1);
    ASSERT_EQ(XQSA_ChangePinCode(handle(), "", 2, newPin.c_str(), cert.pin.c_str()), 0);
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "x", 0), 0);

    // which picks the one argument passed as null, serial, current PIN or new PIN in turn; each
    // alone gives kInvalidParameter.
    for (int which = 0; which < 3; ++which) {
        const char* serial = which == 0 ? nullptr : cert.serial.c_str();
        const char* current = which == 1 ? nullptr : cert.pin.c_str();
        const char* next = which == 2 ? nullptr : newPin.c_str();
        EXPECT_EQ(static_cast<unsigned>(XQSA_ChangePinCode(handle(), serial, 2, current, next)), kInvalidParameter);
    }
    EXPECT_EQ(XQSA_ChangePinCode(nullptr, "1", 2, "1", "2"), -1);
}

TEST_F(SigningTest, MessageOfTheLastError) {
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetCert(handle(), "0000")), kCertNotFound);
    EXPECT_EQ(toolkit().lastMessage().text, "证书未发现");
    EXPECT_EQ(toolkit().lastMessage().text, "证书未发现");  // fetched again, unchanged
    int length = 0;
    ASSERT_EQ(XQSA_GetLastErrorMessage(handle(), nullptr, &length), 0);
    char small[4] = {};
    length = 4;
    // A 4-byte buffer is too small: the call returns 4, and that return becomes the last error, so
    // the message now describes code 0x00000004.
    EXPECT_EQ(XQSA_GetLastErrorMessage(handle(), small, &length), 4);
    EXPECT_EQ(toolkit().lastError(), 4u);
    EXPECT_EQ(toolkit().lastMessage().text, "未知错误，错误码：0x00000004");
}

TEST_F(SigningTest, CallJournal) {
    ASSERT_EQ(XQSA_CallQueueEnable(handle(), 1, 0), 0);
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_P1Sign(handle(), "data", 0), 0);
    const Fetched journal = fetchText(handle(), XQSA_CallQueueGet);
    ASSERT_EQ(journal.code, 0);
    // A successful dialog signing leaves entries in the enabled journal.
    EXPECT_FALSE(journal.text.empty());

    // The zero-filled copy: the whole buffer cleared, the caller's length kept.
    std::vector<char> buffer(journal.text.size() + 32, 'x');
    int length = static_cast<int>(buffer.size());
    ASSERT_EQ(XQSA_CallQueueGet(handle(), buffer.data(), &length), 0);
    EXPECT_EQ(length, static_cast<int>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), journal.text);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(journal.text.size()), buffer.end(),
                            [](char c) { return c == '\0'; }));

    ASSERT_EQ(XQSA_CallQueueClear(handle()), 0);
    // After clearing, the journal fetch reports kDataNotReady, and a call with null buffer and
    // length returns 11.
    EXPECT_EQ(static_cast<unsigned>(fetchText(handle(), XQSA_CallQueueGet).code), kDataNotReady);
    EXPECT_EQ(XQSA_CallQueueGet(handle(), nullptr, nullptr), 11);
}

}  // namespace
}  // namespace signtest
