// "setdolvdownloadpolicy": the page's update policy, written as received into the file
// the update daemon reads. Only a text the daemon's reader takes whole is written:
// one line of at most 198 bytes holding a JSON object with an http(s) "downurl"
// without a query and an integer "cycletime".
#include "DispatchCommands.h"
#include "DispatchLog.h"
#include "PosixKit/LockedRewrite.h"
#include "VekPaths.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr size_t kPolicyMaxBytes = 198;  // what the daemon reads of the first line
constexpr mode_t kPolicyFileMode = 0644;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsPolicyText(const char* text) {
    if (!text) return false;
    const size_t length = std::strlen(text);
    if (length > kPolicyMaxBytes || std::strpbrk(text, "\r\n")) return false;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value policy;
    if (!reader->parse(text, text + length, &policy, nullptr) || !policy.isObject()) return false;
    const Json::Value& url = policy["downurl"];
    const Json::Value& cycle = policy["cycletime"];
    if (!url.isString() || !cycle.isInt() || cycle.type() == Json::realValue) return false;
    const std::string address = url.asString();
    return (StartsWith(address, "http://") || StartsWith(address, "https://")) &&
           address.find('?') == std::string::npos;
}

}  // namespace

void SetDolvDownloadPolicy(CommandContext& command) {
    DISPATCHER_INFO(L"setdolvdownloadpolicy ...");
    command.value = 0;
    if (!HasKeys(command.params, {"downurl", "cycletime"})) {
        DISPATCHER_INFO(L"setdolvdownloadpolicy downurl or cycletime data empty");
        return;
    }
    if (!IsPolicyText(command.paramText)) {
        DISPATCHER_INFO(L"setdolvdownloadpolicy policy refused");
        return;
    }
    switch (PosixKit::RewriteLocked(VekPaths::UpdatePolicyFile(), command.paramText, kPolicyFileMode)) {
        case PosixKit::RewriteResult::kWritten:
            command.value = 1;
            break;
        case PosixKit::RewriteResult::kLockFailed:
            DISPATCHER_INFO(L"flock failed");
            break;
        case PosixKit::RewriteResult::kOpenFailed:
        case PosixKit::RewriteResult::kWriteFailed:
            break;
    }
}
