// How a body becomes a command: the name before the first ':' (ASCII capitals folded,
// nothing trimmed), the parameters after it parsed leniently, values the JSON library
// refuses ending the command with "VekObject error ...", and the reply block handed
// over with exactly its length.
#include "DispatcherFixture.h"

#include "Dispatcher.h"
#include "PortalContent.h"

#include <malloc.h>

#include <cstdlib>
#include <ostream>
#include <string>

namespace vektest {
namespace {

struct NameCase {
    const char* body;
    const char* value;  // the text replied
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.body)); }

const NameCase kNameCases[] = {
    {"GetClientVersion:", "3.0.1.48"},
    {"GETVERSION:{}", "3.0.1.48"},
    {"getVersion:not json at all", "3.0.1.48"},
    {"GetProtocolVersion:", "2"},
    {"DestoryAuth:", ""},
    // Only 'A' to 'Z' fold: the two bytes of a capital outside ASCII stay as sent.
    {"getversion\xC3\x84:", ""},
    {"g\xC3\x89tversion:", ""},
    {" getversion:", ""},
    {"getversion :", ""},
    {"get_version:", ""},
    {":{}", ""},
    {"nosuchcommand:{\"a\":1}", ""},
};

class Names : public DispatcherTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, MatchAfterFoldingAsciiCapitalsOnly) {
    const Json::Value value = portalValue(GetParam().body);
    EXPECT_TRUE(value.isString());
    EXPECT_EQ(value.asString(), GetParam().value);
    EXPECT_TRUE(fake().calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Bodies, Names, ::testing::ValuesIn(kNameCases));

using PortalContent = DispatcherTest;

TEST_F(PortalContent, BodyWithoutColonIsNotDispatched) {
    initialize();
    fake().reset();
    for (const char* body : {"", "getversion", "initialize", "p1signstring{\"strValue\"}", "finalize\n"}) {
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(getPortalContent(body, &out), 0) << body;
        EXPECT_EQ(out, nullptr) << body;
    }
    EXPECT_TRUE(fake().calls().empty());
}

TEST_F(PortalContent, ReplyBlockHoldsExactlyTheStyledReply) {
    struct Exact {
        const char* body;
        std::string reply;
    };
    const Exact exact[] = {
        {"getpincode:", "{\n   \"value\" : 0\n}\n"},
        {"getclientversion:", "{\n   \"value\" : \"3.0.1.48\"\n}\n"},
        {"getfinger:{\"strGateWayIP\":\"g\",\"dwSign\":0}",
         "{\n   \"value\" : \"CPU||123456\\nHD||123456\\nMAC||123456\"\n}\n"},
        {"getlasterrormessage:", "{\n   \"value\" : \"\\u672a\\u77e5\\u9519\\u8bef\"\n}\n"},
        {"setcert:{\"serialnum\":\"0A1B\"}", "{\n   \"value\" : -1\n}\n"},
    };
    for (const Exact& e : exact) {
        char* out = nullptr;
        const int n = getPortalContent(e.body, &out);
        ASSERT_NE(out, nullptr) << e.body;
        std::unique_ptr<char, decltype(&std::free)> block(out, &std::free);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), e.reply) << e.body;
#if defined(__SANITIZE_ADDRESS__)
        // Under the sanitizer the usable size is the requested one: no terminator, no slack.
        EXPECT_EQ(malloc_usable_size(out), static_cast<size_t>(n)) << e.body;
#endif
    }
}

TEST_F(PortalContent, ColonsAfterTheFirstBelongToTheParameters) {
    initialize();
    fake().reset();
    EXPECT_EQ(portalValue(R"(p1signstring:{"strValue":"a:b::c"})").asString(), "P1[a:b::c]");
    EXPECT_EQ(portalValue(R"(setcert:{"serialnum":"0A:1B"})"), Json::Value(0));
    ASSERT_EQ(fake().callsOf("XQSA_SetCert").size(), 1u);
    EXPECT_EQ(fake().callsOf("XQSA_SetCert")[0].args[0], "0A:1B");
}

// A root that is no object counts as an empty one (the presence test would throw on
// an array or a scalar); text that is no JSON, or ends early, is read as far as it goes.
TEST_F(PortalContent, ParametersThatHoldNoObjectGiveTheKeyMissingReply) {
    initialize();
    fake().reset();
    const char* const roots[] = {"[1,2]",
                                 "[{\"isChoose\":1}]",
                                 "5",
                                 "\"isChoose\"",
                                 "true",
                                 "null",
                                 "",
                                 "not json",
                                 "{\"isChoose\":",
                                 "{\"isChoose\" 1}",
                                 "{'isChoose':1}"};
    for (const char* root : roots) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(portalValue(std::string("setchoosesinglecert:") + root), Json::Value(0)) << root;
        EXPECT_EQ(portalValue(std::string("p1signstring:") + root), Json::Value("")) << root;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << root;
    }
    EXPECT_TRUE(fake().calls().empty());
    // Comments are collected, not refused.
    EXPECT_EQ(portalValue("setchoosesinglecert:/* choose */ {\"isChoose\": 1 // one\n}"), Json::Value(0));
    EXPECT_EQ(fake().callsOf("XQSA_SetChooseSingleCert").size(), 1u);
}

// A value the JSON library will not convert ends the command before any toolkit call:
// "VekObject error ..." on standard output, the reply "", and the lock released.
TEST_F(PortalContent, RefusedValuesEndTheCommandWithEmptyReply) {
    initialize();
    fake().reset();
    const char* const bodies[] = {
        R"(p1signstring:{"strValue":[1]})",
        R"(p1sign:{"strValueBase64":{"a":1}})",
        R"(setchoosesinglecert:{"isChoose":-1})",
        R"(setchoosesinglecert:{"isChoose":"1"})",
        R"(setforcepindialog:{"isForcePinDialog":1e12})",
        R"(addfilter:{"ulType":1,"strValue":[]})",
        R"(p7sign:{"strValueBase64":"QUJD","isDetach":"yes","isIncludeCert":true})",
        R"(callqueueenable:{"bCallQueueEnable":[],"bHeadInfoEnable":true})",
        R"(changepincode:{"strCertSn":"1","lPinCodeType":-2,"strCurPinCode":"1","strNewPinCode":"2"})",
        R"(setpincode:{"pincode":{}})",
        R"(p1signwithpin:{"bstrSN":"1","bstrPIN":["1"],"bstrOrg":"x"})",
        R"(getattribute:{"strGatewayAddress":[],"strAppFlag":"a","strAttributeName":"n"})",
        R"(initialize:{"strAlgType":"RSA","strAuxParam":{}})",
    };
    for (const char* body : bodies) {
        testing::internal::CaptureStdout();
        const Json::Value value = portalValue(body);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "VekObject error ...\n") << body;
        EXPECT_EQ(value, Json::Value("")) << body;
    }
    EXPECT_TRUE(fake().calls().empty());
    // The lock was released on the way out, and the handle is the one before.
    EXPECT_EQ(portalValue("getlasterror:"), Json::Value("0"));
    EXPECT_EQ(fake().callsOf("XQSA_GetLastError").at(0).handle, fake().createdHandles().back());
}

}  // namespace
}  // namespace vektest
