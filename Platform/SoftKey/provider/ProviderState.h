// What the provider library keeps between calls for all its objects: the parsed files
// of the token store and ui.conf, and the PINs proved with the keys they opened. Made
// when the library loads; when it closes (dlclose, or the process exits) the state is
// deleted, the kept keys wiped and the trace file closed, once no call is in flight (see
// ProviderEntry), after kCloseWait at most. A call still running then keeps all of it
// until the process ends: nothing a signature in flight uses is freed under it.
#pragma once

#include "PinSession.h"
#include "StoreCache.h"
#include "UiConfigCache.h"

#include <chrono>
#include <memory>
#include <string>

namespace softkey {

struct ProviderState {
    static constexpr std::chrono::seconds kCloseWait{5};

    StoreCache store;
    UiConfigCache uiConfig;
    PinSession pins;
};

// The state; only inside an admitted ProviderEntry.
ProviderState& providerState();

// ui.conf of the current store root, for the hooks every call consults and the answers
// of the prompts.
std::shared_ptr<const UiConfig> currentUiConfig();

}  // namespace softkey
