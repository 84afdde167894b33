#include "PortalFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace portaltest {
namespace {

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

PortalDevices::PortalDevices() : store_(layout()) {
    a_ = {"portalA", store_.serialOf("portalA", "signerA"), "73915824"};
    b_ = {"portalB", store_.serialOf("portalB", "signerB"), "46280137"};
    store_.cancelDialogs();
}

std::string body(const std::string& name, const Json::Value& params) {
    if (params.isNull()) return name + ":";
    Json::StreamWriterBuilder compact;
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
    if (!root.isObject() || root.getMemberNames() != std::vector<std::string>{"value"}) {
        ADD_FAILURE() << "reply is not {\"value\": ...}: " << reply;
        return Json::nullValue;
    }
    // Styled as the writer renders objects: indented members, a final line end.
    const std::string member = "{\n   \"value\" : ";
    EXPECT_EQ(reply.compare(0, member.size(), member), 0) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 3), "\n}\n") << reply;
    return root["value"];
}

Json::Value softKeyInitialize() {
    Json::Value params;
    params["strAlgType"] = "RSA";
    params["strAuxParam"] = vektest::softKeyXml();
    return params;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace portaltest
