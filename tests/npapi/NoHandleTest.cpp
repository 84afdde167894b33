// Before a page calls Initialize: every method that needs the toolkit handle fails with
// kInvalidHandle and calls nothing; the version, the last error and its message answer.
#include "PluginFixture.h"

#include "VekErrorCodes.h"

namespace nptest {
namespace {

using vektest::softKeyXml;

// Chooses which helper checks the case: number() for Number and text() for Text, each of which
// also asserts the answer's script type.
enum class Answer { Number, Text };

// One row of the table: a script method, arguments it would accept, and what it must answer while
// no handle is open; the last two fields say what the last error must be afterwards.
struct NoHandleCase {
    const char* method;
    std::vector<ScriptArg> args;  // well-typed, so only the missing handle can refuse them
    Answer answer;
    int32_t number;           // Number: the script's number
    const char* text;         // Text: the script's text
    bool keepsLastError;      // the last error stays what it was
    unsigned long lastError;  // otherwise: the last error afterwards
};

// Rows run in this order and each sees the last error the previous one left. GetLastError (row 7)
// must read kInvalidHandle, which P1SignString set just before it. The final GetSignVersion
// follows Finalize, which resets the last error to 0, so "keeps" there means keeping 0.
std::vector<NoHandleCase> noHandleCases() {
    // Converted once through scriptCode so every row compares against the signed 32-bit form the
    // script reads.
    const int32_t invalidHandle = scriptCode(VekError::kInvalidHandle);
    // Methods that answer with the status itself: the number equals the code now stored as the
    // last error.
    const auto refused = [&](const char* method, std::vector<ScriptArg> args) {
        return NoHandleCase{method,  std::move(args), Answer::Number,          invalidHandle,
                            nullptr, false,           VekError::kInvalidHandle};
    };
    // Text methods answer the empty string, which textOn requires to arrive as NULL, and still
    // record kInvalidHandle as the last error.
    const auto empty = [&](const char* method, std::vector<ScriptArg> args) {
        return NoHandleCase{method, std::move(args), Answer::Text, 0, "", false, VekError::kInvalidHandle};
    };
    // One well-formed base64 argument shared by the P1Sign and P7Sign rows, so a refusal cannot
    // come from the data.
    const ScriptArg data = ScriptArg::Text("ZGF0YQ==");
    // CheckCertIsExist answers 0 here, the same number as an absent certificate with a handle
    // open; only the last error, kInvalidHandle against 0, tells the two cases apart.
    return {
        refused("SetDigestAlg", {ScriptArg::Text("SHA256")}),
        refused("SetChooseSingleCert", {ScriptArg::Int(1)}),
        refused("AddFilter", {ScriptArg::Int(1), ScriptArg::Text("00")}),
        refused("ClearFilter", {}),
        empty("P1Sign", {data}),
        empty("P1SignString", {ScriptArg::Text("data")}),
        {"GetLastError", {}, Answer::Number, invalidHandle, nullptr, true, 0},
        empty("P7Sign", {data, ScriptArg::Int(0), ScriptArg::Int(1)}),
        empty("P7SignString", {ScriptArg::Text("data"), ScriptArg::Int(1), ScriptArg::Int(0)}),
        empty("GetDigestAlg", {}),
        {"GetSignVersion", {}, Answer::Text, 0, "4,0,0,25", true, 0},
        empty("GetSignCert", {}),
        {"GetLastErrorMessage", {}, Answer::Text, 0, "无效句柄", true, 0},
        empty("GetSignCertType", {}),
        refused("CallQueueEnable", {ScriptArg::Int(1), ScriptArg::Int(0)}),
        refused("CallQueueClear", {}),
        empty("CallQueueGet", {}),
        empty("GetCertList", {ScriptArg::Text("\r\n"), ScriptArg::Text(" ")}),
        {"CheckCertIsExist", {ScriptArg::Text("00")}, Answer::Number, 0, nullptr, false, VekError::kInvalidHandle},
        // Finalize with nothing open simply succeeds.
        {"Finalize", {}, Answer::Number, 0, nullptr, false, 0},
        // After a success, the version still leaves the last error alone.
        {"GetSignVersion", {}, Answer::Text, 0, "4,0,0,25", true, 0},
    };
}

TEST_F(PluginTest, WithoutAHandleEveryToolkitMethodFailsWithInvalidHandle) {
    // Makes the first page before the loop and confirms that no handle is open yet, so every row
    // runs on the same page.
    ASSERT_EQ(text("P1Sign", {ScriptArg::Text("ZGF0YQ==")}), "");
    for (const NoHandleCase& c : noHandleCases()) {
        SCOPED_TRACE(c.method);
        // Read before each call, so a keepsLastError row compares against whatever the previous
        // row left. Reading it calls GetLastError, which the table itself shows leaves the last
        // error alone.
        const int32_t before = lastError();
        if (c.answer == Answer::Number) {
            EXPECT_EQ(number(c.method, c.args), c.number);
        } else {
            EXPECT_EQ(text(c.method, c.args), c.text);
        }
        EXPECT_EQ(lastError(), c.keepsLastError ? before : scriptCode(c.lastError));
    }
}

TEST_F(PluginTest, EveryMethodIsKnownAndOtherNamesAreNot) {
    void* object = page();
    for (const char* name : {"Initialize",      "SetDigestAlg",   "SetChooseSingleCert", "AddFilter",
                             "ClearFilter",     "P1Sign",         "P1SignString",        "Finalize",
                             "GetLastError",    "P7Sign",         "P7SignString",        "GetDigestAlg",
                             "GetSignVersion",  "GetSignCert",    "GetLastErrorMessage", "GetSignCertType",
                             "CallQueueEnable", "CallQueueClear", "CallQueueGet",        "GetCertList",
                             "CheckCertIsExist"}) {
        EXPECT_TRUE(browser_.hasMethod(object, name)) << name;
    }
    // Names that differ only in case must not match, and neither may the empty name.
    for (const char* name : {"foo", "initialize", "getLastError", ""}) {
        EXPECT_FALSE(browser_.hasMethod(object, name)) << name;
        // Valid key XML is passed anyway, so a name wrongly dispatched to Initialize would open a
        // handle. The call must still complete (returned) without writing the result (touched).
        const ScriptResult result = browser_.invoke(object, name, {ScriptArg::Text(softKeyXml())});
        EXPECT_TRUE(result.returned) << name;
        EXPECT_FALSE(result.touched) << name << " wrote the result";
    }
    // A last error of 0 shows that none of the unknown names reached a method that records an
    // error.
    EXPECT_EQ(lastError(), 0) << "an unknown name reached a method";
}

}  // namespace
}  // namespace nptest
