#include "DispatchSecrets.h"

#include <string>
#include <string_view>

PosixKit::Secret SecretParam(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.getString(&begin, &end)) return PosixKit::Secret(std::string_view(begin, end - begin));
    // A number or a boolean given for a PIN: its text as the library writes it.
    std::string text = value.asString();
    PosixKit::Secret secret(text);
    PosixKit::Wipe(&text[0], text.size());
    return secret;
}

void WipeStrings(Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    // Every string the dispatcher holds was parsed or assigned, so the value owns its
    // block; none refers to static text.
    if (value.getString(&begin, &end)) {
        PosixKit::Wipe(const_cast<char*>(begin), static_cast<size_t>(end - begin));
        return;
    }
    if (!value.isArray() && !value.isObject()) return;
    for (Json::Value& member : value) WipeStrings(member);
}
