/*
 * Validates the update service's reply: it must be a whole JSON object with string "packageName"
 * and "md5" and a scalar "isUpgrade", and the package name must be a bare .deb file name. Only a
 * fully valid reply fills `reply`; anything else logs one line.
 */
#include "UpdateReply.h"

#include "UpdateJson.h"
#include "UpdateLog.h"

#include <cctype>

namespace {

// [A-Za-z0-9._+~-]+\.deb: a file name the package URL may end in, never a path.
bool IsPackageFileName(const std::string& name) {
    static const std::string kSuffix = ".deb";
    // ".deb" alone fails because the name must be longer than the suffix; "a.deb" passes, and
    // "../x.deb" fails on '/'.
    if (name.size() <= kSuffix.size() || name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && std::string("._+~-").find(c) == std::string::npos) return false;
    return true;
}

bool IsScalar(const Json::Value& value) { return value.isString() || value.isBool() || value.isNumeric(); }

}  // namespace

bool ParseUpdateReply(const std::string& text, UpdateReply& reply) {
    Json::Value root;
    if (!ParseWholeObject(text, root) || !root["packageName"].isString() || !root["md5"].isString() ||
        !IsScalar(root["isUpgrade"]) || !IsPackageFileName(root["packageName"].asString())) {
        UpdateLog("download info is Error ...");
        return false;
    }
    reply.packageName = root["packageName"].asString();
    reply.md5 = root["md5"].asString();
    // asString turns true into "true" and numbers into text, which is why the loop compares with
    // "false".
    reply.isUpgrade = root["isUpgrade"].asString();
    return true;
}
