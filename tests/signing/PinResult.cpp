/*
 * Parses the text XQSA_P1SignWithPin leaves, giving a null value on any parse error, and checks it
 * by decoding signdata from Base64 and verifying it over data with SHA1 against cert.
 */
#include "PinResult.h"

#include "SignatureCheck.h"

#include <sstream>

namespace signtest {

Json::Value parsedPinResult(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
    return root;
}

bool pinResultVerifies(const Json::Value& result, const std::string& data) {
    return result.isObject() && vektest::verifyP1(result["cert"].asString(), vektest::bytesOf(data),
                                                  vektest::fromBase64(result["signdata"].asString()), "SHA1");
}

}  // namespace signtest
