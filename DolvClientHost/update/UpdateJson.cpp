/*
 * Parses in jsoncpp's strict mode into a temporary, swapping it into root only on success, so a
 * failed or non-object parse leaves root unchanged.
 */
#include "UpdateJson.h"

#include <json/reader.h>

#include <memory>

bool ParseWholeObject(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["rejectDupKeys"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr) || !parsed.isObject()) return false;
    root.swap(parsed);
    return true;
}
