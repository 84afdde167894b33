/*
 * Builds the suite's devices and runs each page request in this process. A body is built from a
 * name and compact JSON, passed with an origin to getPortalContent, and the returned block is
 * checked for size and form before its single "value" is returned. SetUp names the log file first,
 * then brings up the shared provider, then creates fresh devices for each test. TearDown sends
 * "finalize" from the origin that last initialized and expects no live provider objects.
 * signingCert and verifiedP7 check signatures against the certificate the session reports.
 */
#include "PortalFixture.h"

#include "PortalContent.h"
#include "SignatureCheck.h"
#include "SoftKeyProvider.h"
#include "TestSupport.h"

#include <cstdlib>
#include <memory>

namespace portaltest {
namespace {

// Built once and shared by every PortalDevices; the PINs here must match the ones copied into a_
// and b_ below.
const vektest::SoftKeyStoreLayout& layout() {
    static const std::vector<std::string> kRetries = {"--max-retries", "5"};
    static const vektest::SoftKeyStoreLayout devices{
        "hostsigning",
        {{"portalA", "73915824", kRetries}, {"portalB", "46280137", kRetries}},
        {{"portalA", "signerA", "rsa2048", "CN=Portal Signer A,O=Dolv Test,C=CN", "sign"},
         {"portalB", "signerB", "rsa2048", "CN=Portal Signer B,O=Dolv Test,C=CN", "sign"}}};
    return devices;
}

}  // namespace

// Serials are read back from the store, so they match the form the provider reports.
PortalDevices::PortalDevices() : store_(layout()) {
    a_ = {"portalA", store_.serialOf("portalA", "signerA"), "73915824"};
    b_ = {"portalB", store_.serialOf("portalB", "signerB"), "46280137"};
    store_.cancelDialogs();
}

std::string body(const std::string& name, const Json::Value& params) {
    // For example, body("finalize") gives "finalize:".
    if (params.isNull()) return name + ":";
    Json::StreamWriterBuilder compact;
    // One line with no indentation, and non-ASCII text written as UTF-8 instead of escaped.
    compact["indentation"] = "";
    compact["emitUTF8"] = true;
    return name + ":" + Json::writeString(compact, params);
}

Json::Value replyValue(const std::string& reply) {
    Json::Value root;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors)) {
        ADD_FAILURE() << "reply is no JSON: " << errors << "\n" << reply;
        return Json::nullValue;
    }
    // The object must have exactly one member, named "value"; any other or extra member fails the
    // check.
    if (!root.isObject() || root.getMemberNames() != std::vector<std::string>{"value"}) {
        ADD_FAILURE() << "reply is not {\"value\": ...}: " << reply;
        return Json::nullValue;
    }
    // Styled as the writer renders objects: indented members, a final line end.
    const std::string member = "{\n   \"value\" : ";
    EXPECT_EQ(reply.compare(0, member.size(), member), 0) << reply;
    // A reply of the smallest form has a 15-character prefix and a 3-character tail; the length
    // check in post relies on this.
    EXPECT_EQ(reply.substr(reply.size() - 3), "\n}\n") << reply;
    return root["value"];
}

Json::Value softKeyInitialize() {
    Json::Value params;
    params["strAlgType"] = "RSA";
    params["strAuxParam"] = vektest::softKeyXml();
    return params;
}

// Empty pieces are kept: "a,b," split on "," gives "a", "b" and "", and empty text gives one empty
// piece.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value value(Json::objectValue);
    for (const auto& member : members) value[member.first] = member.second;
    return value;
}

const std::string& logFile() {
    static vektest::TempDir dir;
    // The lambda runs only on the first call, so both variables are set before anything can log,
    // and later calls return the same path.
    static const std::string path = [] {
        ::setenv("VEK_LOG_FILE", dir.file("QXLog.txt").c_str(), 1);
        ::setenv("VEK_LOG_INI", dir.file("absent.ini").c_str(), 1);
        return dir.file("QXLog.txt");
    }();
    return path;
}

// Order matters: the log file is named before the provider or devices can log, and each test gets
// its own devices.
void PortalSession::SetUp() {
    logFile();
    vektest::SoftKeyProvider::shared();
    devices_ = std::make_unique<PortalDevices>();
}

void PortalSession::TearDown() {
    // sessionOrigin_ is null unless initialize ran, which matches requests from a local program.
    EXPECT_EQ(run("finalize", Json::nullValue, sessionOrigin_), 0);
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), 0) << "provider objects outlive the session";
}

Json::Value PortalSession::post(const std::string& text, const char* origin) {
    char* block = nullptr;
    const int length = getPortalContent(text.c_str(), &block, origin);
    // The block is freed on every return path.
    const std::unique_ptr<char, decltype(&std::free)> reply(block, &std::free);
    // 19 is the 15-character prefix plus the 3-character tail plus at least one character of
    // value.
    EXPECT_GE(length, 19) << text;
    if (length < 19 || !reply) return Json::nullValue;
    return replyValue(std::string(reply.get(), static_cast<size_t>(length)));
}

Json::Value PortalSession::run(const std::string& name, const Json::Value& params, const char* origin) {
    return post(body(name, params), origin);
}

void PortalSession::initialize(const char* origin) {
    // Recorded before the assertion, so TearDown finalizes from this origin even when initialize
    // fails.
    sessionOrigin_ = origin;
    ASSERT_EQ(run("initialize", softKeyInitialize(), origin), 1);
}

std::string PortalSession::signingCert(const PortalCert& cert, const char* origin) {
    const std::string certBase64 = run("getsigncert", Json::nullValue, origin).asString();
    EXPECT_EQ(vektest::describeCert(certBase64).serialHex, cert.serial) << "signed with another certificate";
    return certBase64;
}

std::string PortalSession::verifiedP7(const Json::Value& reply, const std::string& certBase64, bool detached,
                                      const std::string& text) {
    EXPECT_TRUE(reply.isString()) << reply;
    const vektest::Bytes der = vektest::fromBase64(reply.asString());
    EXPECT_EQ(vektest::describeP7(der).detached, detached);
    const vektest::Bytes content = vektest::bytesOf(text);
    // A detached signature is checked against `text`; otherwise the content it carries is returned
    // for the caller to compare.
    const auto signedContent = vektest::verifyP7(der, certBase64, detached ? &content : nullptr);
    EXPECT_TRUE(signedContent.has_value()) << "PKCS#7 signature does not verify";
    return signedContent ? std::string(signedContent->begin(), signedContent->end()) : std::string();
}

}  // namespace portaltest
