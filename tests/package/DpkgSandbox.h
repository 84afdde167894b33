// A private mount namespace in which the real dpkg installs and purges the packages
// without touching the machine: overlays over /opt, /usr, /etc and /var/lib (dpkg's
// database, the programs' state) keep every change in a fresh tmpfs on /run, and fresh
// tmpfs cover /var/log and /tmp; the VEK_* path settings are cleared, so the installed
// programs use their installed paths. A recording `systemctl` takes the real one's place; it
// makes the enable links systemd would and tracks which units run. The machine's
// policy-rc.d is gone until a test sets one. Enter it on the test's own thread before
// any thread starts; it lasts until the process ends (each test case runs in a process
// of its own).
#pragma once

#include "TestSupport.h"

#include <set>
#include <string>
#include <vector>

namespace vektest {

class DpkgSandbox {
public:
    // Where "enable" links a unit of multi-user.target.
    static constexpr const char* kWantsDir = "/etc/systemd/system/multi-user.target.wants";

    // True when the sandbox is in place; `why` explains a failure.
    bool enter(std::string* why);

    // PATH, LANG, DEBIAN_FRONTEND: what the services get.
    std::vector<std::string> environment() const;
    // /usr/bin/dpkg with `args`, in that environment.
    ProcessResult dpkg(const std::vector<std::string>& args) const;
    // The recording systemctl with `args`, as an administrator runs it.
    ProcessResult systemctl(const std::vector<std::string>& args) const;

    // Makes or removes /run/systemd/system, which says systemd runs.
    void setSystemdRunning(bool running) const;
    // A policy-rc.d that answers every request with `exitCode` (101: refused).
    void setServicePolicy(int exitCode) const;
    // The recorded systemctl calls, each as its arguments joined by blanks.
    std::vector<std::string> systemctlCalls() const;
    // Our units linked into multi-user.target.
    std::set<std::string> enabledUnits() const;

    // Files the sandboxed directories gained or lost (not directories), dpkg's own
    // database aside except the records of our packages, and the sandbox's own programs
    // aside: "/opt/..." or "deleted /etc/...".
    std::vector<std::string> changedFiles() const;
};

}  // namespace vektest

// Skips the current test when the sandbox cannot be had.
#define VEK_REQUIRE_DPKG_SANDBOX(sandbox)                        \
    do {                                                         \
        std::string vekWhy_;                                     \
        if (!(sandbox).enter(&vekWhy_)) GTEST_SKIP() << vekWhy_; \
    } while (0)
