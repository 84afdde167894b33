// Every command of the table in seven situations: a key missing (each key in turn,
// absent and null), no handle, a handle another origin made, success, the toolkit's
// action failing, a result with length 0 and a failing fetch. Replies are read back with
// jsoncpp for value and type; the toolkit calls of the no-handle, other-origin and
// success runs are compared argument by argument.
#include "DispatcherFixture.h"

#include "Dispatcher.h"
#include "PrivateNetwork.h"

#include <ostream>
#include <string>
#include <vector>

namespace vektest {
namespace {

// An expected reply: a signed integer, a text, or "this situation does not apply".
struct Reply {
    // kNone marks a situation that does not apply to a row; situation() and the key-missing test
    // return at once when they meet it.
    enum Kind { kNone, kInt, kText } kind = kNone;
    int number = 0;
    std::string text;
};
Reply I(int number) { return Reply{Reply::kInt, number, ""}; }
Reply T(const char* text) { return Reply{Reply::kText, 0, text}; }
const Reply NA{};

// Each of these codes is compared with the signed int the reply carries, so it is stored as an
// int.
constexpr int kFail = static_cast<int>(0xE0000061u);       // kCertNotFound, the scripted failure
constexpr int kFetchFail = static_cast<int>(0xE0000012u);  // kFileReadFailed, the scripted fetch failure
constexpr int kTooShort = -536870781;                      // kDataTooShort
const char kVersion[] = "3.0.1.48";
const char kFinger[] = "CPU||123456\nHD||123456\nMAC||123456";

struct Row {
    const char* name;
    const char* params;  // every key present
    const char* action;  // the export scripted to fail, if any
    const char* getter;  // the result getter of length 0 and failing fetch, if any
    // NA in any of these six makes the matching test do nothing for that row.
    Reply keyMissing, noHandle, success, failure, lengthZero, fetchFailure;
    const char* noHandleCalls;  // the toolkit calls with no handle ("" none)
    const char* successCalls;   // the toolkit calls after "initialize"
    bool network;               // leaves the process: run in a private network
};

// Lets gtest name the row in messages instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Stub rows: the same reply in every situation, no toolkit call ever.
Row Stub(const char* name, const char* params, Reply reply, Reply keyMissing) {
    // Stub rows have no action or getter, so only the key-missing, no-handle and success
    // situations apply; their empty call lists require no toolkit call at all.
    return Row{name, params, nullptr, nullptr, keyMissing, reply, reply, NA, NA, NA, "", "", false};
}

// Each row's success calls follow the two-call fetch: a size query with (NULL,0) and then a fetch
// whose length counts the terminating byte. For example, "P1[QUJD]" has 8 characters, so the fetch
// is XQSA_GetP1SignResult(buffer,9). The size check at the end of the file must match the number
// of rows here.
const Row kRows[] = {
    Stub("getclientversion", "", T(kVersion), NA),
    Stub("setupclient", R"({"strURL":"u","strHashValue":"h","bSync":1,"bOnlySSO":0})", I(0), I(0)),
    Stub("getfinger", R"({"strGateWayIP":"10.0.0.1","dwSign":1})", T(kFinger), T("")),
    Stub("setpolicy", R"({"strProxyPolicy":"p","strSSOPolicy":"s","strGatewayAddress":"g"})", I(0), I(0)),
    Stub("getauthtoken", R"({"strFileName":"f","strXmlData":"x"})", T(""), T("")),
    Stub("navigateurl", R"({"strUrl":"http://x"})", I(0), I(0)),
    Stub("executecs", R"({"strGatewayAddress":"g","strAppFlag":"a","strAppPath":"/bin/sh"})", I(0), I(0)),
    Stub("setupdatepolicy", R"({"strGatewayAddress":"g","nGatewayPort":1,"strUserToken":"t","ulUpdateDelay":2})", I(0),
         I(0)),
    Stub("getclientip", R"({"strGatewayIP":"g"})", T(""), T("")),
    Stub("gwlogout", R"({"strServerIP":"s"})", I(0), I(0)),
    Stub("runsetup", R"({"lRunType":1,"bIsOnlySSO":true})", I(0), I(0)),
    Stub("getdownloadprogress", "", T(""), NA),
    Stub("isinstallcomplete", "", T(""), NA),
    Stub("setdolvdownloadpolicy", R"({"downurl":"https://updates.example/dolv","cycletime":60})", I(1), I(0)),
    {"initialize", R"({"strAlgType":"RSA","strAuxParam":"<KeyList/>"})", "XQSA_Initialize", nullptr, I(0), I(1), I(1),
     I(0), NA, NA, "XQSA_Initialize(<KeyList/>) XQSA_SetParentWindow(NULL)",
     "XQSA_Initialize(<KeyList/>) XQSA_Finalize() XQSA_SetParentWindow(NULL)", false},
    {"setdigestalg", R"({"strDigestAlg":"SHA256"})", "XQSA_SetDigestAlg", nullptr, I(0), T(""), I(0), I(kFail), NA, NA,
     "", "XQSA_SetDigestAlg(SHA256)", false},
    {"setchoosesinglecert", R"({"isChoose":1})", "XQSA_SetChooseSingleCert", nullptr, I(0), T(""), I(0), I(kFail), NA,
     NA, "", "XQSA_SetChooseSingleCert(1)", false},
    {"setforcepindialog", R"({"isForcePinDialog":1})", "XQSA_SetForcePinDialog", nullptr, I(0), T(""), I(0), I(kFail),
     NA, NA, "", "XQSA_SetForcePinDialog(1)", false},
    {"addfilter", R"({"ulType":3,"strValue":"CN=Alice"})", "XQSA_AddFilter", nullptr, I(0), T(""), I(0), I(kFail), NA,
     NA, "", "XQSA_AddFilter(3,CN=Alice)", false},
    {"clearfilter", "", "XQSA_ClearFilter", nullptr, NA, T(""), I(0), I(kFail), NA, NA, "", "XQSA_ClearFilter()",
     false},
    {"p1sign", R"({"strValueBase64":"QUJD"})", "XQSA_P1Sign", "XQSA_GetP1SignResult", T(""), T(""), T("P1[QUJD]"),
     T(""), T(""), T(""), "", "XQSA_P1Sign(QUJD,1) XQSA_GetP1SignResult(NULL,0) XQSA_GetP1SignResult(buffer,9)", false},
    {"p1signstring", R"({"strValue":"abc"})", "XQSA_P1Sign", "XQSA_GetP1SignResult", T(""), T(""), T("P1[abc]"), T(""),
     T(""), T(""), "", "XQSA_P1Sign(abc,0) XQSA_GetP1SignResult(NULL,0) XQSA_GetP1SignResult(buffer,8)", false},
    {"p7sign", R"({"strValueBase64":"QUJD","isDetach":true,"isIncludeCert":false})", "XQSA_P7Sign",
     "XQSA_GetP7SignResult", T(""), T(""), T("P7[QUJD]"), T(""), T(""), T(""), "",
     "XQSA_P7Sign(QUJD,1,1,0) XQSA_GetP7SignResult(NULL,0) XQSA_GetP7SignResult(buffer,9)", false},
    {"p7signstring", R"({"strValue":"abc","isDetach":false,"isIncludeCert":true})", "XQSA_P7Sign",
     "XQSA_GetP7SignResult", T(""), T(""), T("P7[abc]"), T(""), T(""), T(""), "",
     "XQSA_P7Sign(abc,0,0,1) XQSA_GetP7SignResult(NULL,0) XQSA_GetP7SignResult(buffer,8)", false},
    {"finalize", "", "XQSA_Finalize", nullptr, NA, I(0), I(0), I(kFail), NA, NA, "", "XQSA_Finalize()", false},
    {"getsignversion", "", nullptr, "XQSA_GetSignVersion", NA, T(""), I(kTooShort), NA, I(kTooShort), I(kFetchFail), "",
     "XQSA_GetSignVersion(NULL,0)", false},
    {"getsigncert", "", nullptr, "XQSA_GetSignCert", NA, T(""), T("MIIFakeCertificate"), NA, T(""), T(""), "",
     "XQSA_GetSignCert(NULL,0) XQSA_GetSignCert(buffer,19)", false},
    {"getlasterror", "", nullptr, nullptr, NA, T("4294967295"), T("0"), NA, NA, NA, "XQSA_GetLastError()",
     "XQSA_GetLastError()", false},
    {"getlasterrormessage", "", nullptr, "XQSA_GetLastErrorMessage", NA, T("未知错误"), T("message of 0"), NA,
     I(kTooShort), I(kFetchFail), "", "XQSA_GetLastErrorMessage(NULL,0) XQSA_GetLastErrorMessage(buffer,13)", false},
    Stub("destoryauth", "", T(""), NA),
    {"getsigncerttype", "", nullptr, "XQSA_GetSignCertType", NA, T(""), T("RSA"), NA, I(kTooShort), I(kFetchFail), "",
     "XQSA_GetSignCertType(NULL,0) XQSA_GetSignCertType(buffer,4)", false},
    {"getsignhash", "", nullptr, "XQSA_GetDigestAlg", NA, T(""), T("SHA1"), NA, I(kTooShort), I(kFetchFail), "",
     "XQSA_GetDigestAlg(NULL,0) XQSA_GetDigestAlg(buffer,5)", false},
    {"callqueueenable", R"({"bCallQueueEnable":true,"bHeadInfoEnable":false})", "XQSA_CallQueueEnable", nullptr, I(0),
     T(""), I(0), I(kFail), NA, NA, "", "XQSA_CallQueueEnable(1,0)", false},
    {"callqueueclear", "", "XQSA_CallQueueClear", nullptr, NA, T(""), I(0), I(kFail), NA, NA, "",
     "XQSA_CallQueueClear()", false},
    {"callqueueget", "", nullptr, "XQSA_CallQueueGet", NA, T(""), T("C_Initialize 0"), NA, I(kTooShort), I(kFetchFail),
     "", "XQSA_CallQueueGet(NULL,0) XQSA_CallQueueGet(buffer,15)", false},
    Stub("doclientsecuritycheck", R"({"strGatewayAddress":"g","usGatewayPort":1,"strSecurityPolicys":"p"})", I(0),
         I(0)),
    Stub("getprotocolversion", "", T("2"), NA),
    {"changepincode", R"({"strCertSn":"0A1B","lPinCodeType":1,"strCurPinCode":"111111","strNewPinCode":"222222"})",
     "XQSA_ChangePinCode", nullptr, I(0), I(-1), I(0), I(kFail), NA, NA, "XQSA_ChangePinCode(0A1B,1,111111,222222)",
     "XQSA_ChangePinCode(0A1B,1,111111,222222)", false},
    Stub("waitsetpolicyfinish", R"({"strGatewayAddress":"g"})", I(0), I(0)),
    {"getsessiontoken", R"({"strGatewayAddress":"gw.example"})", nullptr, nullptr, T(""), T(""), T(""), NA, NA, NA, "",
     "", true},
    Stub("getversion", "", T(kVersion), NA),
    Stub("setlanguage", R"({"strLanguage":"zh_CN"})", I(0), I(0)),
    {"getattribute", R"({"strGatewayAddress":"g","strAppFlag":"a","strAttributeName":"n"})", nullptr, nullptr, T(""),
     T(""), T(""), NA, NA, NA, "", "", true},
    Stub("getpincode", "", I(0), NA),
    Stub("messageauth", R"({"bstrGatewayAddress":"g","bstrAttributeName":"n","bstrAppID":"a"})", T(""), T("")),
    {"getcertlists", R"({"pSeparatorCert":";","pSeparatorCertItem":"|"})", "XQSA_GetCertList", "XQSA_GetCertList", I(0),
     I(-1), T("CN=Alice|0A1B;CN=Bob|0C2D"), I(kFail), T(""), I(kFetchFail),
     "XQSA_GetCertList(;,|,NULL,0) XQSA_GetLastError()", "XQSA_GetCertList(;,|,NULL,0) XQSA_GetCertList(;,|,buffer,26)",
     false},
    {"getcertlist", "", "XQSA_GetCertList", "XQSA_GetCertList", NA, I(-1), T("CN=Alice 0A1B\r\nCN=Bob 0C2D"), I(kFail),
     T(""), I(kFetchFail), "XQSA_GetCertList(\r\n, ,NULL,0) XQSA_GetLastError()",
     "XQSA_GetCertList(\r\n, ,NULL,0) XQSA_GetCertList(\r\n, ,buffer,27)", false},
    {"setcert", R"({"serialnum":"0A1B"})", "XQSA_SetCert", nullptr, I(0), I(-1), I(0), I(kFail), NA, NA,
     "XQSA_SetCert(0A1B) XQSA_GetLastError()", "XQSA_SetCert(0A1B)", false},
    {"checkcertisexist", R"({"serialnum":"0A1B"})", "XQSA_CheckCertIsExist", nullptr, I(0), I(-1), I(1), I(kFail), NA,
     NA, "XQSA_CheckCertIsExist(0A1B,-1) XQSA_GetLastError()", "XQSA_CheckCertIsExist(0A1B,-1)", false},
    {"setpincode", R"({"pincode":"123456"})", "XQSA_SetPinCode", nullptr, I(0), I(-1), I(0), I(kFail), NA, NA,
     "XQSA_SetPinCode(123456) XQSA_GetLastError()", "XQSA_SetPinCode(123456)", false},
    {"p7signstrex", R"({"strValue":"abc","isDetach":false,"isIncludeCert":true})", "XQSA_P7SignStrEx",
     "XQSA_GetP7SignResult", T(""), T(""), T("P7[abc]"), I(kFail), I(kTooShort), I(kFetchFail), "",
     "XQSA_P7SignStrEx(abc,0,0,1) XQSA_GetP7SignResult(NULL,0) XQSA_GetP7SignResult(buffer,8)", false},
    {"setsessiontoken", R"({"strGatewayAddress":"gw.example","strToken":"tok"})", nullptr, nullptr, T(""), T(""), T(""),
     NA, NA, NA, "", "", true},
    {"p1signwithpin", R"({"bstrSN":"0A1B","bstrPIN":"123456","bstrOrg":"abc"})", "XQSA_P1SignWithPin",
     "XQSA_GetP1SignResultWithPin", T(""), T(""), T(R"({"cert":"0A1B","signature":"S"})"), T(""), T(""), T(""),
     "XQSA_P1SignWithPin(0A1B,123456,abc,1)",
     "XQSA_P1SignWithPin(0A1B,123456,abc,1) XQSA_GetP1SignResultWithPin(NULL,0) "
     "XQSA_GetP1SignResultWithPin(buffer,32)",
     false},
};

// The recorded calls as "Name(arg,...)" joined by blanks.
std::string Rendered(const std::vector<FakeCall>& calls) {
    // For example, a call to XQSA_AddFilter with arguments "3" and "CN=Alice" becomes
    // "XQSA_AddFilter(3,CN=Alice)". An empty list renders as "", which is what the rows with no
    // toolkit calls expect.
    std::string text;
    for (const FakeCall& call : calls) {
        if (!text.empty()) text += ' ';
        text += call.function + "(";
        for (size_t i = 0; i < call.args.size(); ++i) text += (i ? "," : "") + call.args[i];
        text += ")";
    }
    return text;
}

class CommandTable : public DispatcherTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // Rows marked network pass VEK_REQUIRE_PRIVATE_NETWORK before any request is sent.
        if (GetParam().network) VEK_REQUIRE_PRIVATE_NETWORK();
    }

    // For example, the setcert row gives setcert:{"serialnum":"0A1B"}, and a row with no
    // parameters gives just its name and a colon.
    std::string body(const char* params) const { return std::string(GetParam().name) + ":" + params; }

    // An expected integer must come back as a JSON integer, not as a string or double holding the
    // same digits. Any other expected kind is compared as a string, so callers skip kNone before
    // this point.
    void expectReply(const std::string& sent, const Reply& expected, const char* origin = nullptr) {
        const Json::Value value = portalValue(sent, origin);
        if (expected.kind == Reply::kInt) {
            EXPECT_EQ(value.type(), Json::intValue) << sent << " -> " << value;
            EXPECT_TRUE(value.isInt() && value.asInt() == expected.number) << sent << " -> " << value;
        } else {
            EXPECT_EQ(value.type(), Json::stringValue) << sent << " -> " << value;
            EXPECT_EQ(value.asString(), expected.text) << sent;
        }
    }

    // Runs one situation; `prepare` scripts the toolkit after "initialize" (when `withHandle`).
    void situation(const Reply& expected, bool withHandle, const char* scripted,
                   const std::function<void(FakeScript&)>& prepare) {
        // The fake is reset after initialize so only the command's own calls are scripted and
        // recorded, and again after the check so the cleanup's calls are not recorded. A remaining
        // handle is finalized so the next situation starts with none.
        if (expected.kind == Reply::kNone) return;
        SCOPED_TRACE(std::string(GetParam().name) + (withHandle ? " with a handle" : " without a handle") +
                     (scripted ? std::string(", scripted ") + scripted : ""));
        if (withHandle) initialize();
        fake().reset();
        // prepare is called only when scripted is set, so the no-handle run can pass a null
        // prepare.
        if (scripted) prepare(fake().script(scripted));
        expectReply(body(GetParam().params), expected);
        fake().reset();
        if (g_npVekObject) portalValue("finalize:");
    }
};

TEST_P(CommandTable, KeyMissingRepliesWithoutToolkitCalls) {
    const Row& row = GetParam();
    // Every row with no parameters has NA here, so the empty-string parse below is never reached
    // for them.
    if (row.keyMissing.kind == Reply::kNone) return;
    initialize();
    Json::Value params;
    ASSERT_TRUE(Json::Reader().parse(row.params, params));
    // Each key is tried twice, first removed and then set to null. For setcert this sends {} and
    // then {"serialnum":null}, followed by the final "{}". In every case the expected reply comes
    // back and no toolkit call is made.
    for (const std::string& key : params.getMemberNames()) {
        for (bool asNull : {false, true}) {
            Json::Value reduced = params;
            if (asNull)
                reduced[key] = Json::Value();
            else
                reduced.removeMember(key);
            fake().reset();
            expectReply(body(Json::FastWriter().write(reduced).c_str()), row.keyMissing);
            EXPECT_EQ(Rendered(fake().calls()), "") << key;
        }
    }
    fake().reset();
    expectReply(body("{}"), row.keyMissing);
    EXPECT_EQ(Rendered(fake().calls()), "");
}

TEST_P(CommandTable, NoHandle) {
    const Row& row = GetParam();
    situation(row.noHandle, false, nullptr, nullptr);
    // A fatal failure in the first run would leave the fixture's state unclear, so the test stops
    // there.
    ASSERT_FALSE(HasFatalFailure());
    // Once more to read the calls: all with the NULL handle.
    fake().reset();
    portalValue(body(row.params));
    const std::vector<FakeCall> calls = fake().calls();
    EXPECT_EQ(Rendered(calls), row.noHandleCalls);
    // XQSA_SetParentWindow is skipped because it is given the handle that initialize has just
    // made.
    for (const FakeCall& call : calls)
        if (call.function != "XQSA_SetParentWindow") {
            EXPECT_EQ(call.handle, nullptr) << call.function;
        }
    if (g_npVekObject) {
        // "initialize" made one: drop it through the fixture.
        fake().reset();
        portalValue("finalize:");
    }
}

// A request of another origin than the handle's is answered as with no handle and never
// reaches the handle; only "initialize" replaces it, as it does for any request.
TEST_P(CommandTable, AnotherOriginsHandleIsNoHandle) {
    const Row& row = GetParam();
    // Only the initialize row is expected to answer as on success; it ends the old handle, and the
    // new handle belongs to the asking origin. Every other row must answer as with no handle and
    // leave the owner's handle live and unchanged.
    const bool replaces = std::string(row.name) == "initialize";
    const struct {
        const char* owner;  // NULL: no Origin header
        const char* other;
    } pairs[] = {
        {"https://bank.example", "https://mallory.example"},
        {"https://bank.example", "https://bank.example:8443"},
        {nullptr, "https://bank.example"},
        {"https://bank.example", nullptr},
        {"null", nullptr},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(pair.owner ? pair.owner : "no origin") + " made the handle, " +
                     (pair.other ? pair.other : "no origin") + " asks");
        initialize(pair.owner);
        HANDLE handle = g_npVekObject;
        fake().reset();
        expectReply(body(row.params), replaces ? row.success : row.noHandle, pair.other);
        const std::vector<FakeCall> calls = fake().calls();
        EXPECT_EQ(Rendered(calls), replaces ? row.successCalls : row.noHandleCalls);
        fake().reset();
        if (replaces) {
            EXPECT_FALSE(fake().isLive(handle));
            // The new handle was made by the asking origin, so only that origin's finalize is
            // expected to clear it; the assertion below checks that the cleanup took effect.
            portalValue("finalize:", pair.other);
        } else {
            for (const FakeCall& call : calls) EXPECT_EQ(call.handle, nullptr) << call.function;
            EXPECT_EQ(g_npVekObject, handle);
            EXPECT_TRUE(fake().isLive(handle));
            portalValue("finalize:", pair.owner);
        }
        ASSERT_EQ(g_npVekObject, nullptr);
    }
}

TEST_P(CommandTable, Success) {
    const Row& row = GetParam();
    initialize();
    HANDLE handle = g_npVekObject;
    fake().reset();
    expectReply(body(row.params), row.success);
    const std::vector<FakeCall> calls = fake().calls();
    EXPECT_EQ(Rendered(calls), row.successCalls);
    // Every call except initialize's own two must carry the handle made before the request. For
    // the initialize row this includes the XQSA_Finalize() that ends that earlier handle.
    for (const FakeCall& call : calls)
        if (call.function != "XQSA_Initialize" && call.function != "XQSA_SetParentWindow") {
            EXPECT_EQ(call.handle, handle) << call.function;
        }
    // The replacing handle is the one "initialize" gives the parent window to.
    for (const FakeCall& call : fake().callsOf("XQSA_SetParentWindow")) EXPECT_EQ(call.handle, g_npVekObject);
}

TEST_P(CommandTable, ActionFails) {
    const Row& row = GetParam();
    if (!row.action) return;
    situation(row.failure, true, row.action, [&](FakeScript& script) {
        // XQSA_GetCertList is both the action and the getter of its rows, so its failure is
        // scripted on the size query; the other exports fail through their result.
        if (std::string(row.action) == "XQSA_GetCertList")
            script.queryResult = kFail;
        else
            script.result = kFail;
    });
}

TEST_P(CommandTable, LengthZero) {
    // The getter reports length 0. Rows expect either an empty text or a signed error code, as
    // each row lists.
    situation(GetParam().lengthZero, true, GetParam().getter, [](FakeScript& script) { script.reportedLength = 0; });
}

TEST_P(CommandTable, FetchFails) {
    // The getter itself fails. Some rows still expect an empty text, while others pass the fetch
    // error code through as an integer.
    situation(GetParam().fetchFailure, true, GetParam().getter, [](FakeScript& script) { script.result = kFetchFail; });
}

// Test names come from the row names, so each row name must be unique and valid as a gtest name.
INSTANTIATE_TEST_SUITE_P(Rows, CommandTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Guards the table against rows being added or dropped without this count being updated.
TEST(CommandTableSize, FiftyThreeRows) { EXPECT_EQ(sizeof kRows / sizeof kRows[0], 53u); }

}  // namespace
}  // namespace vektest
