// The one toolkit handle of a service process: what "getlasterror" reads before and
// after, "initialize" replacing (and finalizing) the handle before it, "finalize"
// with and without a handle, a refused finalize keeping the handle, and the preset
// commands never answering a failure with 0.
#include "DispatcherFixture.h"

#include "Dispatcher.h"

#include <string>

namespace vektest {
namespace {

constexpr int kFail = static_cast<int>(0xE0000061u);
constexpr int kInvalidParameter = static_cast<int>(0xE0000003u);
const char kInitialize[] = R"(initialize:{"strAlgType":"RSA","strAuxParam":"<KeyList/>"})";

using HandleLife = DispatcherTest;

TEST_F(HandleLife, LastErrorBeforeAndAfter) {
    EXPECT_EQ(portalValue("getlasterror:"), Json::Value("4294967295"));
    initialize();
    EXPECT_EQ(portalValue("getlasterror:"), Json::Value("0"));
    fake().script("XQSA_SetDigestAlg").result = kFail;
    EXPECT_EQ(portalValue(R"(setdigestalg:{"strDigestAlg":"SHA256"})"), Json::Value(kFail));
    EXPECT_EQ(portalValue("getlasterror:"), Json::Value("3758096481"));
    EXPECT_EQ(portalValue("getlasterrormessage:"), Json::Value("message of 3758096481"));
    fake().reset();
    EXPECT_EQ(portalValue(R"(setdigestalg:{"strDigestAlg":"SHA256"})"), Json::Value(0));
    EXPECT_EQ(portalValue("getlasterror:"), Json::Value("0"));
}

TEST_F(HandleLife, InitializeFinalizesTheHandleItReplaces) {
    initialize();
    HANDLE first = g_npVekObject;
    fake().reset();
    initialize();
    HANDLE second = g_npVekObject;
    EXPECT_NE(first, second);
    EXPECT_FALSE(fake().isLive(first));
    EXPECT_EQ(fake().liveCount(), 1u);
    const std::vector<FakeCall> calls = fake().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].function, "XQSA_Finalize");
    EXPECT_EQ(calls[1].handle, first);
    EXPECT_EQ(calls[2].function, "XQSA_SetParentWindow");
    EXPECT_EQ(calls[2].handle, second);

    // Later commands reach the new object only.
    fake().reset();
    EXPECT_EQ(portalValue("clearfilter:"), Json::Value(0));
    EXPECT_EQ(fake().calls().at(0).handle, second);
}

TEST_F(HandleLife, FailedInitializeLeavesNoHandle) {
    initialize();
    HANDLE first = g_npVekObject;
    fake().reset();
    fake().script("XQSA_Initialize").result = 1;
    EXPECT_EQ(portalValue(kInitialize), Json::Value(0));
    EXPECT_EQ(g_npVekObject, nullptr);
    EXPECT_FALSE(fake().isLive(first));
    EXPECT_TRUE(fake().callsOf("XQSA_SetParentWindow").empty());
    // Nothing is called for the handle-testing commands now.
    fake().reset();
    EXPECT_EQ(portalValue(R"(p1sign:{"strValueBase64":"QUJD"})"), Json::Value(""));
    EXPECT_TRUE(fake().calls().empty());
}

TEST_F(HandleLife, FinalizeWithoutHandleCallsNothing) {
    initialize();
    EXPECT_EQ(portalValue("finalize:"), Json::Value(0));
    EXPECT_EQ(g_npVekObject, nullptr);
    fake().reset();
    EXPECT_EQ(portalValue("finalize:"), Json::Value(0));
    EXPECT_EQ(portalValue(R"(p1sign:{"strValueBase64":"QUJD"})"), Json::Value(""));
    EXPECT_TRUE(fake().calls().empty());
}

TEST_F(HandleLife, RefusedFinalizeKeepsTheHandle) {
    initialize();
    HANDLE handle = g_npVekObject;
    fake().script("XQSA_Finalize").result = kFail;
    EXPECT_EQ(portalValue("finalize:"), Json::Value(kFail));
    EXPECT_EQ(g_npVekObject, handle);
    EXPECT_TRUE(fake().isLive(handle));
    fake().reset();
    EXPECT_EQ(portalValue(R"(p1signstring:{"strValue":"still"})"), Json::Value("P1[still]"));
    EXPECT_EQ(portalValue("finalize:"), Json::Value(0));
    EXPECT_FALSE(fake().isLive(handle));
}

// XQSA_SetCert and XQSA_SetPinCode return 1 on success: any other return is a failure,
// answered with the last error, or with the return itself when the toolkit kept none.
TEST_F(HandleLife, PresetCommandsNeverAnswerFailureWithZero) {
    struct Case {
        int returned;
        int lastError;
        int reply;
    };
    const Case cases[] = {
        {1, 0, 0},
        {kFail, kFail, kFail},
        {kInvalidParameter, 0, kInvalidParameter},  // a NULL PIN keeps no last error
        {2, 0, 2},
        {0, 0, 0},
        {kInvalidParameter, kFail, kFail},
    };
    initialize();
    for (const char* command : {"XQSA_SetCert", "XQSA_SetPinCode"}) {
        for (const Case& c : cases) {
            fake().reset();
            fake().script(command).result = c.returned;
            fake().script(command).lastError = c.lastError;
            const std::string body = std::string(command) == "XQSA_SetCert" ? R"(setcert:{"serialnum":"0A1B"})"
                                                                            : R"(setpincode:{"pincode":"123456"})";
            EXPECT_EQ(portalValue(body), Json::Value(c.reply)) << command << " returning " << c.returned;
        }
    }
}

TEST_F(HandleLife, CheckCertIsExistRepliesTheFlagOrTheError) {
    initialize();
    const char body[] = R"(checkcertisexist:{"serialnum":"0A1B"})";
    for (int flag : {0, 1}) {
        fake().script("XQSA_CheckCertIsExist").exists = flag;
        EXPECT_EQ(portalValue(body), Json::Value(flag));
    }
    // A failure without a last error replies "".
    fake().reset();
    fake().script("XQSA_CheckCertIsExist").result = kFail;
    fake().script("XQSA_CheckCertIsExist").lastError = 0;
    EXPECT_EQ(portalValue(body), Json::Value(""));
}

}  // namespace
}  // namespace vektest
