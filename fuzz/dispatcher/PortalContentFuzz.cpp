// Arbitrary bodies through getPortalContent: it returns 0 with NULL exactly when the
// body holds no ':', otherwise a block of exactly the returned length holding one
// styled {"value": ...} object. The update policy and the log stay in a temporary
// directory; requests that leave the process run in a network of their own (or are
// skipped when none can be had), so no fuzzed byte reaches a real local service.
#include "PortalContent.h"

#include <json/json.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

bool g_privateNetwork = false;
std::string g_dir;  // the policy, the log and its level; removed at exit

void RemoveDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

// Lowered name, as the dispatcher matches it.
std::string CommandName(const std::string& body) {
    std::string name = body.substr(0, body.find(':'));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

bool LeavesTheProcess(const std::string& name) {
    return name == "getsessiontoken" || name == "setsessiontoken" || name == "getattribute";
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz_portal_content.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_dir = dir;
    // Registered before the log manager's first line, so it runs after the manager's own exit work.
    std::atexit(RemoveDirectory);
    const std::string base = dir;
    setenv("VEK_DOWN_CONF", (base + "/down.conf").c_str(), 1);
    setenv("VEK_LOG_FILE", (base + "/QXLog.txt").c_str(), 1);
    // Errors only: INFO lines for millions of bodies would fill the disk.
    const std::string ini = base + "/log.ini";
    if (FILE* f = std::fopen(ini.c_str(), "w")) {
        std::fputs("[loginfo]\nlogLevel=3\n", f);
        std::fclose(f);
    }
    setenv("VEK_LOG_INI", ini.c_str(), 1);
    // A new network namespace has its loopback down: every connect fails at once.
    g_privateNetwork = unshare(CLONE_NEWNET) == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    if (!g_privateNetwork && LeavesTheProcess(CommandName(body))) return 0;

    char* out = reinterpret_cast<char*>(1);
    const int n = getPortalContent(body.c_str(), &out);
    if (body.find(':') == std::string::npos) {
        Check(n == 0 && out == nullptr);
        return 0;
    }
    Check(n >= 19 && out != nullptr);
    const std::string reply(out, static_cast<size_t>(n));
    std::free(out);
    Json::Value root;
    Check(Json::Reader().parse(reply, root) && root.isObject() && root.size() == 1);
    const Json::Value& value = root["value"];
    Check(value.isString() || value.isInt());
    Check(reply == Json::StyledWriter().write(root));
    return 0;
}
