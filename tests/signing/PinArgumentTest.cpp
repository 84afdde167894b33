// Hostile PIN arguments are refused before the provider sees them: a PIN type
// outside the enumeration, and PIN text the locale (C.UTF-8) cannot convert.
#include "SigningFixture.h"

#include <climits>
#include <string>

namespace signtest {
namespace {

// Whether the provider was asked about a PIN since the journal was last cleared.
bool providerSawAPin(HANDLE handle) {
    return fetchText(handle, XQSA_CallQueueGet).text.find("KeyPinCodeHandleByCertSN(") != std::string::npos;
}

TEST_F(SigningTest, APinTypeOutsideTheEnumerationIsRefusedBeforeTheProvider) {
    const LabCert& cert = lab().rsaB();
    ASSERT_EQ(XQSA_CallQueueEnable(handle(), 1, 0), 0);
    // 0x100000002 truncated to an int is the user PIN type: the PIN would change.
    for (const long type : {-1L, 3L, 0x100000002L, LONG_MIN, LONG_MAX}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(XQSA_CallQueueClear(handle()), 0);
        EXPECT_EQ(static_cast<unsigned>(
                      XQSA_ChangePinCode(handle(), cert.serial.c_str(), type, cert.pin.c_str(), "24681357")),
                  kInvalidParameter);
        EXPECT_FALSE(providerSawAPin(handle()));
    }
    // The old PIN still signs, and the journal does see the provider's PIN calls.
    ASSERT_EQ(XQSA_CallQueueClear(handle()), 0);
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "x", 0), 0);
    EXPECT_TRUE(providerSawAPin(handle()));
    expectNoLiveObjects();
}

TEST_F(SigningTest, APinThatIsNotUtf8IsRefusedInsteadOfAskingTheUser) {
    const LabCert& cert = lab().rsaA();
    const char* serial = cert.serial.c_str();
    const char* pin = cert.pin.c_str();
    lab().answerDialogWith(cert);  // a dialog would sign, and is counted
    ASSERT_EQ(XQSA_SetCert(handle(), serial), 1);
    ASSERT_EQ(XQSA_CallQueueEnable(handle(), 1, 0), 0);
    for (const char* bad : {"\xff", "1234\x80", "1234\xe5\xaf", "\xc0\xb1\xc0\xb2"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
        ASSERT_EQ(XQSA_CallQueueClear(handle()), 0);
        EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), serial, bad, "x", 0)), kInvalidParameter);
        EXPECT_EQ(static_cast<unsigned>(XQSA_SetPinCode(handle(), bad)), kInvalidParameter);
        EXPECT_EQ(static_cast<unsigned>(XQSA_ChangePinCode(handle(), serial, 2, bad, pin)), kInvalidParameter);
        EXPECT_EQ(static_cast<unsigned>(XQSA_ChangePinCode(handle(), serial, 2, pin, bad)), kInvalidParameter);
        EXPECT_FALSE(providerSawAPin(handle()));
    }
    EXPECT_EQ(lab().dialogsShown(), 0);

    // A refused PIN leaves the one set before it, as a NULL one does.
    ASSERT_EQ(XQSA_SetPinCode(handle(), pin), 1);
    EXPECT_EQ(static_cast<unsigned>(XQSA_SetPinCode(handle(), "\xff")), kInvalidParameter);
    EXPECT_EQ(XQSA_P7SignStrEx(handle(), "data", 0, 0, 1), 0);
    EXPECT_EQ(lab().dialogsShown(), 0);
    expectNoLiveObjects();
}

}  // namespace
}  // namespace signtest
