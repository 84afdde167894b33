// Script arguments come from any page: a method takes an argument only when it has the
// type the method needs, and refuses the call before the toolkit otherwise. Text is read
// as exactly its declared bytes; text results come in browser memory, one block each.
#include "PluginFixture.h"

#include "SignatureCheck.h"
#include "VekErrorCodes.h"

#include <cmath>
#include <limits>

namespace nptest {
namespace {

using vektest::bytesOf;
using vektest::toBase64;

// What a refused call answers: the refusal code, 0, or an empty text.
enum class Refusal { Code, Zero, EmptyText };

struct MethodShape {
    const char* name;
    std::vector<ScriptArg> valid;  // well-typed arguments; 'T' text, 'I' integer by their type
    Refusal refusal;
};

struct ArgumentCase {
    std::string label;
    const MethodShape* method;
    std::vector<ScriptArg> args;
};

std::vector<MethodShape> shapes() {
    const ScriptArg data = ScriptArg::Text(toBase64(bytesOf("data")));
    const ScriptArg one = ScriptArg::Int(1);
    return {
        {"Initialize", {ScriptArg::Text(vektest::softKeyXml())}, Refusal::Zero},
        {"SetDigestAlg", {ScriptArg::Text("SHA256")}, Refusal::Code},
        {"SetChooseSingleCert", {one}, Refusal::Code},
        {"AddFilter", {one, ScriptArg::Text("00")}, Refusal::Code},
        {"P1Sign", {data}, Refusal::EmptyText},
        {"P1SignString", {ScriptArg::Text("data")}, Refusal::EmptyText},
        {"P7Sign", {data, one, one}, Refusal::EmptyText},
        {"P7SignString", {ScriptArg::Text("data"), one, one}, Refusal::EmptyText},
        {"CallQueueEnable", {one, one}, Refusal::Code},
        {"GetCertList", {ScriptArg::Text("\r\n"), ScriptArg::Text(" ")}, Refusal::EmptyText},
        {"CheckCertIsExist", {ScriptArg::Text("00")}, Refusal::Zero},
    };
}

// Each method: missing arguments, and each argument in turn of a type it cannot take.
std::vector<ArgumentCase> refusedCases(const std::vector<MethodShape>& methods, void* object) {
    const std::vector<std::pair<std::string, ScriptArg>> notText = {
        {"Int32", ScriptArg::Int(7)},    {"Null", ScriptArg::Null()}, {"Object", ScriptArg::Object(object)},
        {"Bool", ScriptArg::Bool(true)}, {"Void", ScriptArg()},       {"Double", ScriptArg::Double(1.0)},
    };
    const std::vector<std::pair<std::string, ScriptArg>> notInteger = {
        {"String", ScriptArg::Text("1")},
        {"Null", ScriptArg::Null()},
        {"Object", ScriptArg::Object(object)},
        {"Void", ScriptArg()},
        {"Double 1.5", ScriptArg::Double(1.5)},
        {"Double 2^31", ScriptArg::Double(2147483648.0)},
        {"Double -2^31-1", ScriptArg::Double(-2147483649.0)},
        {"Double NaN", ScriptArg::Double(std::numeric_limits<double>::quiet_NaN())},
        {"Double inf", ScriptArg::Double(std::numeric_limits<double>::infinity())},
    };
    std::vector<ArgumentCase> cases;
    for (const MethodShape& method : methods) {
        for (size_t count = 0; count < method.valid.size(); ++count) {
            cases.push_back({std::to_string(count) + " arguments", &method,
                             std::vector<ScriptArg>(method.valid.begin(), method.valid.begin() + count)});
        }
        for (size_t at = 0; at < method.valid.size(); ++at) {
            const auto& wrong = method.valid[at].type == kString ? notText : notInteger;
            for (const auto& [typeName, arg] : wrong) {
                std::vector<ScriptArg> args = method.valid;
                args[at] = arg;
                cases.push_back({typeName + " as argument " + std::to_string(at), &method, args});
            }
        }
    }
    // With two or more arguments Initialize reads the key XML from the second.
    cases.push_back({"Int32 as the second of two", &methods[0], {ScriptArg::Text("RSA"), ScriptArg::Int(1)}});
    return cases;
}

TEST_F(SoftKeyPluginTest, ArgumentsOfTheWrongTypeOrMissingAreRefusedBeforeTheToolkit) {
    open();
    const std::vector<MethodShape> methods = shapes();
    for (const ArgumentCase& c : refusedCases(methods, page())) {
        SCOPED_TRACE(std::string(c.method->name) + ", " + c.label);
        const ScriptResult result = browser_.invoke(page(), c.method->name, c.args);
        EXPECT_TRUE(result.returned);
        switch (c.method->refusal) {
            case Refusal::Code:
                EXPECT_EQ(result.type, kInt32);
                EXPECT_EQ(result.number, scriptCode(VekError::kInvalidParameter));
                break;
            case Refusal::Zero:
                EXPECT_EQ(result.type, kInt32);
                EXPECT_EQ(result.number, 0);
                break;
            case Refusal::EmptyText:
                EXPECT_EQ(result.type, kString);
                EXPECT_TRUE(result.textNull);
                break;
        }
        EXPECT_EQ(lastError(), scriptCode(VekError::kInvalidParameter));
        EXPECT_EQ(lastMessage(), "无效的参数");
    }
    // The well-typed calls still go through, extra arguments ignored (Initialize takes
    // the key XML from the second of several).
    for (const MethodShape& method : methods) {
        std::vector<ScriptArg> args = method.valid;
        if (std::string(method.name) == "Initialize") args.insert(args.begin(), ScriptArg::Text("RSA"));
        args.push_back(ScriptArg::Null());
        browser_.invoke(page(), method.name, args);
        EXPECT_NE(lastError(), scriptCode(VekError::kInvalidParameter)) << method.name;
        EXPECT_EQ(number("ClearFilter"), 0);
    }
}

TEST_F(SoftKeyPluginTest, WholeDoublesAndBoolsCountAsIntegers) {
    open();
    ASSERT_EQ(number("CallQueueEnable", {ScriptArg::Double(1.0), ScriptArg::Bool(false)}), 0);
    EXPECT_EQ(number("SetChooseSingleCert", {ScriptArg::Bool(true)}), 0);
    const std::string signature =
        text("P7Sign", {ScriptArg::Text(toBase64(bytesOf("data"))), ScriptArg::Double(1.0), ScriptArg::Bool(true)});
    ASSERT_FALSE(signature.empty()) << lastMessage();
    EXPECT_NE(text("CallQueueGet").find("detached=1, cert=1"), std::string::npos);
    EXPECT_EQ(vektest::describeP7(vektest::fromBase64(signature)).embeddedCerts, 1);
    // A negative whole Double is a number too; the toolkit judges its value.
    EXPECT_EQ(number("AddFilter", {ScriptArg::Double(-1.0), ScriptArg::Text("00")}),
              scriptCode(VekError::kInvalidParameter));
    EXPECT_EQ(number("AddFilter", {ScriptArg::Double(1.0), ScriptArg::Text("00")}), 0);
}

TEST_F(SoftKeyPluginTest, TextIsReadAsExactlyItsDeclaredBytes) {
    open();
    const std::string signature = text("P1SignString", {ScriptArg::TextPrefix("abcdef", 3)});
    ASSERT_FALSE(signature.empty()) << lastMessage();
    const std::string cert = text("GetSignCert");
    const std::string digest = text("GetDigestAlg");
    EXPECT_TRUE(vektest::verifyP1(cert, bytesOf("abc"), vektest::fromBase64(signature), digest));
    EXPECT_FALSE(vektest::verifyP1(cert, bytesOf("abcdef"), vektest::fromBase64(signature), digest));

    const std::string base64 = toBase64(bytesOf("data"));
    const std::string p7 =
        text("P7Sign", {ScriptArg::TextPrefix(base64 + "ZXh0cmE=", static_cast<uint32_t>(base64.size())),
                        ScriptArg::Int(0), ScriptArg::Int(1)});
    ASSERT_FALSE(p7.empty()) << lastMessage();
    const auto content = vektest::verifyP7(vektest::fromBase64(p7), cert, nullptr);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, bytesOf("data"));
}

TEST_F(SoftKeyPluginTest, TextResultsComeInOneBrowserBlockEachAndEmptyTextAsNull) {
    open();
    const std::string version = text("GetSignVersion");
    EXPECT_EQ(version, "4,0,0,25");
    const std::string cert = text("GetSignCert");  // before any signing: none
    EXPECT_EQ(cert, "");
    const std::string signature = text("P1SignString", {ScriptArg::Text("data")});
    EXPECT_FALSE(signature.empty());
    EXPECT_EQ(browser_.allocations(), browser_.textsWithCharacters());
    EXPECT_EQ(browser_.allocations(), 2);
    EXPECT_EQ(browser_.liveBlocks(), 0u);

    // Without browser memory a text result is empty, and the call itself still happened.
    browser_.failAllocations(true);
    EXPECT_EQ(text("GetSignVersion"), "");
    EXPECT_EQ(text("P1SignString", {ScriptArg::Text("unseen")}), "");
    browser_.failAllocations(false);
    EXPECT_EQ(lastError(), 0);
    EXPECT_FALSE(text("GetSignCert").empty());
}

}  // namespace
}  // namespace nptest
