// The system's fixed paths (log file and level, pipe trace, software-key store, TLS
// identity, update policy, downloads and keys) each move with a VEK_* setting. Every
// GoogleTest program points the settings not set yet into a fresh directory of its own
// before any test runs (PrivatePathsAtStart.cpp), so a test that forgets one, or a
// program it starts, never reaches the machine's files.
#pragma once

#include <string>
#include <vector>

namespace vektest {

// Points each setting that is not set (or empty) into a fresh directory under $TMPDIR
// (or /tmp), open to all with the sticky bit as /tmp is, so children running as other
// users may use it too; the directory goes when the process that made it ends. The
// first call that finds a setting missing makes it; every call returns it ("" when
// none was needed, as in a program a test started with its own settings).
const std::string& usePrivatePaths();

// The directory of usePrivatePaths(), "" when this program did not call it. A private
// /tmp keeps it reachable.
std::string privatePathsDir();

// The settings as "NAME=VALUE" entries, for a program started with a cleared
// environment (env -i), so that it too stays away from the machine's files.
std::vector<std::string> privatePathSettings();

// Clears every setting, for a test inside a mount namespace of its own whose programs
// must find the installed defaults.
void useInstalledPaths();

// Sets an environment variable for the object's life; the value it had before (or its
// absence) comes back when the object goes.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const std::string& value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_;
    bool wasSet_;
    std::string previous_;
};

}  // namespace vektest
