// The update loop: every 5 seconds a pass reads the update policy, and once per policy
// period asks the update service for a newer package, downloads it with its signature,
// checks digest, signature and package fields, and installs it with dpkg. An update that
// fetched a package and installed nothing makes the loop wait longer before it asks that
// URL again (UpdateBackOff). loopDown() runs passes forever on the calling thread. The
// pass's sleep, installer, installed-version lookup, paths and limits come from
// UpdateSettings, so tests run passes without waiting.
#pragma once

#include "UpdateBackOff.h"
#include "VekPaths.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct UpdateSettings {
    std::string policyFile;  // "down.conf" (VekPaths::UpdatePolicyFile)
    std::string updateDir;   // the download directory (VekPaths::UpdateDir)
    std::string publicKey;   // the release public key (VekPaths::UpdatePublicKey)
    // The longest the package's download may take; a stalled or trickling one fails after this.
    unsigned packageDeadlineMs = 30 * 60 * 1000;
    // The largest package downloaded; a longer body fails as soon as it passes this.
    size_t maxPackageBytes = VekPaths::UpdatePackageLimit();
    std::function<void(unsigned seconds)> sleep;
    // Runs the dpkg command `argv` with its output to `outputFd`; its exit status, or -1.
    std::function<int(const std::vector<std::string>& argv, int outputFd)> install;
    // The installed version of the system's package, or the client version when none is.
    std::function<std::string()> installedVersion;

    // The installed paths, real sleeps, dpkg and dpkg-query.
    static UpdateSettings Defaults();
};

// The package and its signature, as stored in the download directory.
inline constexpr char kUpdatePackageName[] = "dolvclienthost.deb";
inline constexpr char kUpdateSignatureName[] = "dolvclienthost.deb.sig";
inline constexpr char kDpkgLogName[] = "dpkg.log";

class UpdatePass {
public:
    // The seconds a pass sleeps, and the count past which (365 days) the count restarts.
    static constexpr unsigned kPassSeconds = 5;
    static constexpr int kYearSeconds = 31536000;

    explicit UpdatePass(UpdateSettings settings);

    // One pass; never throws.
    void Run();

    // Passes since the count last restarted (the elapsed time is that times 5 seconds).
    int Count() const { return iCount; }
    void SetCount(int count) { iCount = count; }

private:
    void RunChecked();
    void QueryAndUpdate(const std::string& downUrl, int cycleTime);

    UpdateSettings settings_;
    int iCount = 0;
    UpdateBackOff backOff_;
};

[[noreturn]] void loopDown();
