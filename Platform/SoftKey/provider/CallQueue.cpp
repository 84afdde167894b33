#include "CallQueue.h"

#include "CallGuard.h"
#include "ProviderEntry.h"

namespace softkey {

// The journal's own calls are not journaled, so its text stays put between a size
// query and the fetch that follows it.
ULONG CallQueue::Enable(BOOL bEnable, BOOL bHeadInfoEnable) {
    const ProviderEntry entry;
    if (!entry) return kFailed;
    try {
        const Fault fault = currentUiConfig()->faultFor("Enable");
        if (fault.active && !fault.emptyResult) return fault.code;
        journal_.enable(bEnable != FALSE, bHeadInfoEnable != FALSE);
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

ULONG CallQueue::Clear() {
    const ProviderEntry entry;
    if (!entry) return kFailed;
    try {
        const Fault fault = currentUiConfig()->faultFor("Clear");
        if (fault.active && !fault.emptyResult) return fault.code;
        journal_.clear();
        return kOk;
    } catch (...) {
        return kFailed;
    }
}

LPCWSTR CallQueue::Get() {
    static const char kEmpty[sizeof(wchar_t)] = {0};
    const ProviderEntry entry;
    if (!entry) return reinterpret_cast<LPCWSTR>(kEmpty);
    try {
        return reinterpret_cast<LPCWSTR>(journal_.snapshot());
    } catch (...) {
        return reinterpret_cast<LPCWSTR>(kEmpty);
    }
}

}  // namespace softkey
