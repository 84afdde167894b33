// The JSON result of XQSA_P1SignWithPin as the signing suites read it.
#pragma once

#include <json/json.h>

#include <string>

namespace signtest {

// The parsed text; a null value when it is no JSON.
Json::Value parsedPinResult(const std::string& text);

// True when `result` holds an RSA signature of `data` (SHA1, as the toolkit signs with a
// PIN) that OpenSSL verifies with the certificate the result names.
bool pinResultVerifies(const Json::Value& result, const std::string& data);

}  // namespace signtest
