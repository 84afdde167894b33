// Signing by serial number and PIN proves the PIN once, not at every call: the login's
// proof serves the signature that follows, and the next calls, on this handle or
// another, neither run the PIN verifier nor open the key again.
#include "SigningFixture.h"

namespace signtest {
namespace {

TEST_F(SigningTest, ARightPinIsProvedOnceForEveryCallAndHandle) {
    const LabCert& cert = lab().rsaB();
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "data", 0), 0);
        EXPECT_EQ(lab().pinChecks(cert, "right"), 1) << "call " << call;
        EXPECT_EQ(lab().keysOpened(cert), 1) << "call " << call;
    }
    Toolkit other(lab().keyXml());
    ASSERT_EQ(XQSA_P1SignWithPin(other.get(), cert.serial.c_str(), cert.pin.c_str(), "data", 0), 0);
    EXPECT_EQ(lab().pinChecks(cert, "right"), 1) << "another handle";
    EXPECT_EQ(lab().keysOpened(cert), 1) << "another handle";

    // A wrong PIN is checked, and the right one proved again after it.
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), "86428642", "data", 0)),
              kPinIncorrect);
    EXPECT_EQ(lab().pinChecks(cert, "wrong"), 1);
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), cert.serial.c_str(), cert.pin.c_str(), "data", 0), 0);
    EXPECT_EQ(lab().pinChecks(cert, "right"), 2);
    EXPECT_EQ(lab().retriesLeft(cert), 3);
}

}  // namespace
}  // namespace signtest
