// What the toolkit reports when the provider fails, answers oddly or cannot make
// an object, and that it gives every provider object back.
#include "SigningFixture.h"

#include <algorithm>

namespace signtest {
namespace {

// Counts every match of what in text, overlapping ones included, because each search restarts one
// character past the last hit: in "aaaa", "aa" is counted 3 times.
int countOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// The failure JSON these cases expect from PIN signing, result -1 and retry count -1, the same for
// an empty signature and for a missing device manager.
const std::string kFailureJson = "{\"result\":-1,\"remainretrycount\":-1}";

TEST_F(SigningTest, ASignatureReportedWithoutBytesIsAFailure) {
    // A first successful signing fills the PKCS#1 slot so the fault case can show that the slot is
    // kept.
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_P1Sign(handle(), "before", 0), 0);
    const std::string before = toolkit().p1Result().text;
    // From here the provider answers P1Sign with success but no signature bytes, which the toolkit
    // must treat as a failure.
    lab().injectFault("fail.P1Sign=empty");

    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "data", 0)), kFailed);
    EXPECT_EQ(toolkit().p1Result().text, before);
    const LabCert& cert = lab().rsaA();
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "data", 0)),
              kFailed);
    // Unlike the PKCS#1 slot, the PIN path overwrites its JSON with the failure text.
    EXPECT_EQ(toolkit().pinResult().text, kFailureJson);
    expectNoLiveObjects();
}

TEST_F(SigningTest, MissingProviderObjectsAreReportedNotDereferenced) {
    lab().answerDialogWith(lab().rsaA());
    // A successful PKCS#7 signing first, so the later failure can be seen to leave this slot
    // unchanged.
    ASSERT_EQ(XQSA_P7Sign(handle(), "before", 0, 0, 1), 0);
    const std::string p7 = toolkit().p7Result().text;

    // No auxiliary object: the PKCS#1 step stands, the PKCS#7 slot stays.
    lab().injectFault("factory.AuxClass=null");
    // kInvalidObject comes after the PKCS#1 signature of "data" was stored: it verifies below with
    // the handle's digest, while the PKCS#7 slot still holds the earlier text.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignFromP1(handle(), "data", 0, 0)), kInvalidObject);
    EXPECT_EQ(toolkit().p7Result().text, p7);
    EXPECT_TRUE(verifyP1(signingCert(lab().rsaA()), bytesOf("data"), fromBase64(toolkit().p1Result().text),
                         toolkit().digest().text));

    lab().answerDialogWith(lab().rsaA());
    lab().injectFault("factory.CertUI=null");
    // Without the certificate dialog object the dialog signing reports kInvalidObject.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "data", 0)), kInvalidObject);

    // No device manager: every operation says so, SetCert in the last error as well.
    lab().injectFault("factory.DeviceManager=null");
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetCert(handle(), lab().rsaB().serial.c_str())), kInvalidObject);
    // SetCert records the code as the last error too.
    EXPECT_EQ(toolkit().lastError(), kInvalidObject);
    int size = 0;
    EXPECT_EQ(static_cast<unsigned>(XQSA_GetCertList(handle(), "\r\n", " ", nullptr, &size)), kInvalidObject);
    // exists starts at -1 so the check below proves the failing call never wrote it.
    int exists = -1;
    EXPECT_EQ(static_cast<unsigned>(XQSA_CheckCertIsExist(handle(), "00", &exists)), kInvalidObject);
    EXPECT_EQ(exists, -1);
    EXPECT_EQ(static_cast<unsigned>(XQSA_ChangePinCode(handle(), "00", 2, "1", "2")), kInvalidObject);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), "00", "1", "data", 0)), kInvalidObject);
    // The PIN path still writes its failure JSON when the device manager is missing.
    EXPECT_EQ(toolkit().pinResult().text, kFailureJson);
    signingCert(lab().rsaA());  // the selection survived all of it
    expectNoLiveObjects();
}

TEST_F(SigningTest, ThePresetPinIsTakenBackFromTheProviderOnEveryPath) {
    const LabCert& cert = lab().rsaA();
    ASSERT_EQ(XQSA_SetCert(handle(), cert.serial.c_str()), 1);
    ASSERT_EQ(XQSA_SetPinCode(handle(), cert.pin.c_str()), 1);
    // The call journal is switched on so each path's provider calls can be counted.
    ASSERT_EQ(XQSA_CallQueueEnable(handle(), 1, 0), 0);
    struct Path {
        const char* name;
        const char* fault;
        unsigned code;
    };
    // Each path pairs an injected fault with the code the preset signing must return; success
    // injects none.
    for (const Path& path :
         {Path{"success", nullptr, 0u}, Path{"signing refused", "fail.P7Sign=0xE0000056", kPinIncorrect},
          Path{"empty signature", "fail.P7Sign=empty", kFailed}}) {
        SCOPED_TRACE(path.name);
        // The dialog is cancelled each time, so only the preset certificate and PIN can sign.
        lab().cancelDialog();
        if (path.fault) lab().injectFault(path.fault);
        // Clearing first leaves only this path's calls in the journal.
        ASSERT_EQ(XQSA_CallQueueClear(handle()), 0);
        EXPECT_EQ(static_cast<unsigned>(XQSA_P7SignStrEx(handle(), "data", 0, 0, 1)), path.code);
        const std::string journal = fetchText(handle(), XQSA_CallQueueGet).text;
        // Two SetPinCode entries per path, the preset PIN handed to the provider and taken back,
        // also when signing is refused or comes back empty.
        EXPECT_EQ(countOf(journal, "SetPinCode("), 2) << journal;
        expectNoLiveObjects();
    }
}

TEST_F(SigningTest, NothingChosenIsReportedEveryTimeAndKeepsTheSelection) {
    lab().answerDialogWith(lab().rsaA());
    ASSERT_EQ(XQSA_P1Sign(handle(), "data", 0), 0);
    // From here the selection comes back empty; two rounds check that the refusal repeats and is
    // not remembered.
    lab().injectFault("cert=none");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "data", 0)), kNoCertSelected) << attempt;
        EXPECT_EQ(static_cast<unsigned>(XQSA_P7Sign(handle(), "data", 0, 0, 1)), kNoCertSelected) << attempt;
    }
    // The rsaA selection from the first signing still stands.
    signingCert(lab().rsaA());
}

TEST_F(SigningTest, ADialogSigningWithAWrongPinReportsTheRetriesLeft) {
    lab().answerDialogWith(lab().rsaA());
    // The dialog now supplies a wrong PIN; the message states the retries left after this one
    // miss, 2.
    lab().injectFault("pin=00000000");
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1Sign(handle(), "data", 0)), kPinIncorrect);
    EXPECT_EQ(toolkit().lastMessage().text, "您输入的PIN码错误，请重新输入,您还有2次机会");
}

TEST_F(SigningTest, ASelectedCertificateWithALongSerialKeepsItForThePinChange) {
    const LabCert& cert = lab().longSerial();
    // A serial of 50 or more characters checks that selection and the PIN change keep it whole.
    ASSERT_GE(cert.serial.size(), 50u);
    ASSERT_EQ(XQSA_SetCert(handle(), cert.serial.c_str()), 1) << std::hex << toolkit().lastError();
    // An empty serial makes ChangePinCode act on the selection; signing with the new PIN then
    // shows the change reached this key.
    ASSERT_EQ(XQSA_ChangePinCode(handle(), "", 2, cert.pin.c_str(), "24681357"), 0);
    EXPECT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), "24681357", "data", 0), 0);
}

struct RetryJsonCase {
    const char* name;
    bool sm2;
    const char* expectedJson;  // "<retries>" stands for the device's count
};

class RefusedPinlessSigning : public SigningTest, public ::testing::WithParamInterface<RetryJsonCase> {};

TEST_P(RefusedPinlessSigning, JsonCarriesTheRetriesOnlyForSm2) {
    const RetryJsonCase& c = GetParam();
    const LabCert& cert = c.sm2 ? lab().sm2() : lab().rsaA();
    lab().cancelDialog();  // the provider's own PIN prompt is cancelled
    // An empty PIN leaves PIN entry to the provider, so the cancelled prompt surfaces as
    // kCancelled.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), "", "data", 0)), kCancelled);
    EXPECT_EQ(toolkit().pinResult().text, c.expectedJson);
    expectNoLiveObjects();
}

// Only the SM2 key puts the device's retry count, here 3, into the failure JSON; RSA keeps -1.
INSTANTIATE_TEST_SUITE_P(Keys, RefusedPinlessSigning,
                         ::testing::Values(RetryJsonCase{"Rsa", false, "{\"result\":-1,\"remainretrycount\":-1}"},
                                           RetryJsonCase{"Sm2", true, "{\"result\":-1,\"remainretrycount\":3}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SigningTest, AFailedLogoutDoesNotChangeASuccessfulSigning) {
    // Logout is made to fail before the signing; the call must still return 0 and leave a success
    // JSON.
    lab().injectFault("fail.Logout=0xE0000001");
    const LabCert& cert = lab().sm2();
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "data", 0), 0);
    EXPECT_EQ(toolkit().pinResult().text.rfind("{\"result\":0,\"signdata\":\"", 0), 0u);
}

}  // namespace
}  // namespace signtest

namespace signtest {
namespace {

// One logged outcome: the fault to inject, whether to use a wrong PIN or the unknown serial "00",
// and substrings that must or must not appear in the log.
struct PinSignLogCase {
    const char* name;
    const char* fault;  // test hook line, or nullptr
    bool wrongPin;
    bool unknownSerial;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
};

class PinSigningLog : public SigningTest, public ::testing::WithParamInterface<PinSignLogCase> {};

// Each entry names the toolkit unit and the function, and the line carries the codes.
TEST_P(PinSigningLog, LinesOfEachOutcome) {
    const PinSignLogCase& c = GetParam();
    const LabCert& cert = lab().sm2();
    lab().cancelDialog();
    if (c.fault) lab().injectFault(c.fault);
    // Only log text written after this offset belongs to this call.
    const size_t offset = SoftKeyLab::logSize();
    const std::string serial = c.unknownSerial ? "00" : cert.serial;
    const std::string pin = c.wrongPin ? "00000000" : cert.pin;
    // The return value is not checked here; lastError carries the code into the expected Leave
    // line.
    XQSA_P1SignWithPin(handle(), serial.c_str(), pin.c_str(), "data", 0);
    // The exit line prints the code as a signed int, so 0xE0000056 appears as -536870826.
    const std::string leave = "Leave,Errorcode:" + std::to_string(static_cast<int>(toolkit().lastError()));
    // The log may be written after the call returns, so this polls up to ten seconds for the exit
    // line.
    ASSERT_TRUE(vektest::waitFor([&] { return SoftKeyLab::logSince(offset).find(leave) != std::string::npos; },
                                 std::chrono::seconds(10)))
        << SoftKeyLab::logSince(offset);
    const std::string log = SoftKeyLab::logSince(offset);
    EXPECT_NE(log.find("[INFO] "), std::string::npos);
    EXPECT_NE(log.find("VEKClientTKImp-P1SignExWithPin("), std::string::npos) << log;
    for (const auto& line : c.expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const auto& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    // Only the right PIN is searched for; no outcome may log it.
    EXPECT_EQ(log.find(cert.pin), std::string::npos) << "a PIN reached the log";
}

// Leave codes are signed forms of hex codes, -536870880 being 0xE0000020 and -536870815 being
// 0xE0000061; a refused login skips signing and logout, a refused signing skips logout, and a
// refused or unsupported logout still leaves code 0.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PinSigningLog,
    ::testing::Values(
        PinSignLogCase{"Success", nullptr, false, false, {"Leave,Errorcode:0"}, {"[ERROR] "}},
        PinSignLogCase{
            "UnknownSerial", nullptr, false, true, {"普通Key中没有发现证书", "Leave,Errorcode:-536870815"}, {}},
        PinSignLogCase{
            "WrongPin",
            nullptr,
            true,
            false,
            {"KeyPinCodeHandleByCertSN函数失败，登入函数, ulRetValue = 0xE0000056", "Leave,Errorcode:-536870826"},
            {"P1Sign函数失败", "登出函数"}},
        PinSignLogCase{"SigningRefused",
                       "fail.P1Sign=0xE0000020",
                       false,
                       false,
                       {"P1Sign函数失败, ulRetValue = 0xE0000020", "签名结果为空，ErrorCode:-536870880"},
                       {"登出函数"}},
        PinSignLogCase{"LogoutRefused",
                       "fail.Logout=0xE0000001",
                       false,
                       false,
                       {"KeyPinCodeHandleByCertSN函数失败,登出函数, ulRetValue = 0xE0000001", "Leave,Errorcode:0"},
                       {"签名结果为空"}},
        PinSignLogCase{
            "LogoutNotSupported", "fail.Logout=0xE0000008", false, false, {"Leave,Errorcode:0"}, {"[ERROR] "}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace signtest
