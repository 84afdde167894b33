// The calls in flight inside the provider library, so that what they use goes only when
// none is: every way in (each guarded call, the journal object's calls, the factories)
// holds a ProviderEntry while it runs. Once the library closes (unloaded, or the process
// exits) every later entry is refused. Any thread.
#pragma once

#include <chrono>

namespace softkey {

class ProviderEntry {
public:
    ProviderEntry();
    ~ProviderEntry();
    ProviderEntry(const ProviderEntry&) = delete;
    ProviderEntry& operator=(const ProviderEntry&) = delete;

    // False once the library closed: the caller then fails at once (kFailed, or NULL).
    explicit operator bool() const { return admitted_; }

private:
    bool admitted_;
};

// Refuses every later entry and waits until no call is in flight, for `wait` at most;
// false when a call is still running then.
bool closeProviderEntries(std::chrono::milliseconds wait);

}  // namespace softkey
