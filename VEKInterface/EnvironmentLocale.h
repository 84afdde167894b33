// The locale named by the environment, read once per process and applied per
// conversion through uselocale, so conversions on any thread agree and never race
// on the process-wide setting. Internal to libVEKInterface64.
#pragma once

#include <locale.h>

namespace vek {

// Runs the enclosed conversion under the environment's locale, then restores the
// thread's own locale.
class EnvironmentLocaleScope {
public:
    EnvironmentLocaleScope();
    ~EnvironmentLocaleScope();
    EnvironmentLocaleScope(const EnvironmentLocaleScope&) = delete;
    EnvironmentLocaleScope& operator=(const EnvironmentLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace vek
