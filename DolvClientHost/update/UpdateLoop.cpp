#include "UpdateLoop.h"

#include "DpkgQueries.h"
#include "PackageUpdate.h"
#include "ToolProcess.h"
#include "UpdateLog.h"
#include "UpdatePolicy.h"
#include "UpdateReply.h"
#include "VekBuildConfig.h"
#include "VekPaths.h"
#include "downLoad.h"

#include <unistd.h>

#include <cstring>

namespace {

// The processor token of the update query: a build constant.
#if defined(__x86_64__)
constexpr char kCpuModel[] = "amd64";
#elif defined(__aarch64__)
constexpr char kCpuModel[] = "arm64";
#elif defined(__mips64)
constexpr char kCpuModel[] = "mips64el";
#else
#error "no processor token for this processor"
#endif

constexpr size_t kReplyBufferSize = 500;

}  // namespace

UpdateSettings UpdateSettings::Defaults() {
    UpdateSettings settings;
    settings.policyFile = VekPaths::UpdatePolicyFile();
    settings.updateDir = VekPaths::UpdateDir();
    settings.publicKey = VekPaths::UpdatePublicKey();
    settings.sleep = [](unsigned seconds) {
        // sleep() returns early on a signal; the pass still lasts its full time.
        for (unsigned left = seconds; left > 0;) left = ::sleep(left);
    };
    settings.install = RunToolToFile;
    settings.installedVersion = [] { return InstalledVersion(VEK_APP_ID, VEK_CLIENT_VERSION); };
    return settings;
}

UpdatePass::UpdatePass(UpdateSettings settings) : settings_(std::move(settings)) {}

void UpdatePass::Run() {
    try {
        RunChecked();
    } catch (...) {
        // A pass that failed in an unforeseen way is dropped; the next one starts afresh.
    }
}

void UpdatePass::RunChecked() {
    if (static_cast<long>(iCount) * kPassSeconds >= kYearSeconds) iCount = 0;
    settings_.sleep(kPassSeconds);
    ++iCount;
    const int elapsed = iCount * static_cast<int>(kPassSeconds);
    if (elapsed % 180 == 0) UpdateLog("[%s][%d]", "dolvclienthost loop check ...", elapsed);

    UpdatePolicy policy;
    if (!ReadUpdatePolicy(settings_.policyFile, policy)) return;
    if (policy.cycleTime <= 0 || elapsed < backOff_.WaitSeconds(policy.downUrl, policy.cycleTime)) return;
    UpdateLog("[%s] URL: [%s] CycleTime[%ds]", "dolvclienthost update ...", ShownUrl(policy.downUrl).c_str(),
              policy.cycleTime);
    // Every query, whatever its outcome, restarts the count.
    iCount = 0;
    QueryAndUpdate(policy.downUrl, policy.cycleTime);
}

void UpdatePass::QueryAndUpdate(const std::string& downUrl, int cycleTime) {
    const std::string query =
        downUrl + "?operatingSystem=Kylin&cpuModel=" + kCpuModel + "&version=" + VEK_CLIENT_VERSION;
    char V[kReplyBufferSize];
    memset(V, 0, sizeof(V));
    UpdateLog("request down info URL[%s]", ShownUrl(query).c_str());
    HttpUrlRequest(query.c_str(), V, sizeof(V));
    UpdateLog("request down info result [%s]", Shown(V).c_str());
    if (V[0] == '\0') return;

    UpdateReply reply;
    if (!ParseUpdateReply(V, reply)) return;
    UpdateLog("packageName[%s]md5[%s]isUpgrade[%s]\n", Shown(reply.packageName).c_str(), Shown(reply.md5).c_str(),
              Shown(reply.isUpgrade).c_str());
    if (reply.isUpgrade == "false") {
        UpdateLog("do not need to update");
        return;
    }
    switch (DownloadAndInstall(settings_, downUrl + "/" + reply.packageName, reply.md5)) {
        case UpdateOutcome::kInstalled:
            backOff_.Succeeded();
            break;
        case UpdateOutcome::kNotInstalled:
            // Whatever stopped it (a download that never ends, a package that fails its
            // checks), asking again at once would only fetch it again.
            backOff_.Failed(downUrl);
            UpdateLog("update failed , next try in [%llds]", backOff_.WaitSeconds(downUrl, cycleTime));
            break;
        case UpdateOutcome::kNothingFetched:
            break;
    }
}

void loopDown() {
    UpdatePass pass(UpdateSettings::Defaults());
    for (;;) pass.Run();
}
