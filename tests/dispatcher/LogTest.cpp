// What the dispatcher writes into the log file: each command's name (escaped, cut to 64
// bytes) with the parameters' length and the reply's length, its fixed INFO lines, and
// never a PIN or a token, whichever command carried them.
#include "DispatcherFixture.h"

#include "PortalContent.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace vektest {
namespace {

using namespace std::chrono_literals;

class DispatcherLog : public DispatcherTest {
protected:
    static std::string logText() { return readFile(std::getenv("VEK_LOG_FILE")); }

    // The log writer is asynchronous: lines are in the file once a later marker is.
    static std::string logAfter(const std::string& marker) {
        portalValue(marker + ":");
        std::string text;
        waitFor(
            [&] {
                text = logText();
                return text.find("command [" + marker + "]") != std::string::npos;
            },
            30s);
        EXPECT_NE(text.find("command [" + marker + "]"), std::string::npos) << "the log writer never caught up";
        return text;
    }
};

TEST_F(DispatcherLog, NeitherPinNorTokenIsLogged) {
    VEK_REQUIRE_PRIVATE_NETWORK();  // the token store is absent: the request fails at once
    const std::string pin = "PIN-7f3a9c";
    const std::string newPin = "PIN-new-51d2";
    const std::string token = "TOKEN-e8b04d";
    initialize();
    const std::string bodies[] = {
        R"(setpincode:{"pincode":")" + pin + R"("})",
        R"(p1signwithpin:{"bstrSN":"0A1B","bstrPIN":")" + pin + R"(","bstrOrg":"text"})",
        R"(changepincode:{"strCertSn":"0A1B","lPinCodeType":1,"strCurPinCode":")" + pin + R"(","strNewPinCode":")" +
            newPin + R"("})",
        R"(setsessiontoken:{"strGatewayAddress":"gw.example","strToken":")" + token + R"("})",
    };
    for (const std::string& body : bodies) portalValue(body);
    const std::string log = logAfter("markerafterthesecrets");
    for (const std::string& secret : {pin, newPin, token}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // What is there instead: names and lengths, and the token command's own line.
    EXPECT_NE(log.find("command [setpincode] parameters 24 bytes"), std::string::npos);
    EXPECT_NE(log.find("InvokeDOLVClient"), std::string::npos);
    EXPECT_NE(log.find("setsessiontoken"), std::string::npos);
    EXPECT_NE(log.find("reply 19 bytes"), std::string::npos);
}

TEST_F(DispatcherLog, CommandNamesAreEscapedAndCut) {
    const std::string longName(100, 'n');
    portalValue("bad\nname\x01\\\xC3\x84:{}");
    portalValue(longName + ":{}");
    portalValue("setdolvdownloadpolicy:{\"downurl\":\"ftp://x\",\"cycletime\":1}");
    portalValue("setdolvdownloadpolicy:{\"downurl\":\"https://x\"}");
    portalValue("getlasterrormessage:");
    const std::string log = logAfter("markerafternames");
    EXPECT_NE(log.find("command [bad\\x0Aname\\x01\\x5C\\xC3\\x84] parameters 2 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("command [" + std::string(64, 'n') + "...] parameters 2 bytes"), std::string::npos);
    EXPECT_EQ(log.find(std::string(65, 'n')), std::string::npos);
    for (const char* line : {"setdolvdownloadpolicy ...", "setdolvdownloadpolicy policy refused",
                             "setdolvdownloadpolicy downurl or cycletime data empty", "getlasterrormessage BEGIN ...",
                             "getlasterrormessage BEGIN [NULL == Object]"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(DispatcherLog, BodyWithoutCommandLogsOnlyItsLength) {
    char* out = nullptr;
    EXPECT_EQ(getPortalContent("no command here, secret-5b9e", &out), 0);
    const std::string log = logAfter("markeraftercolonless");
    EXPECT_NE(log.find("request of 28 bytes without a command"), std::string::npos);
    EXPECT_EQ(log.find("secret-5b9e"), std::string::npos);
}

}  // namespace
}  // namespace vektest
