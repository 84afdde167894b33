// What the provider library keeps between calls for all its objects: the parsed files
// of the token store and ui.conf, and the PINs proved with the keys they opened. It
// lives as long as the library: made on first use, torn down (the kept keys wiped) by
// dlclose or at exit, before OpenSSL cleans up after itself.
#pragma once

#include "PinSession.h"
#include "StoreCache.h"
#include "UiConfigCache.h"

#include <memory>
#include <string>

namespace softkey {

struct ProviderState {
    ProviderState();

    StoreCache store;
    UiConfigCache uiConfig;
    PinSession pins;
};

ProviderState& providerState();

// ui.conf of the current store root, for the hooks every call consults and the answers
// of the prompts.
std::shared_ptr<const UiConfig> currentUiConfig();

}  // namespace softkey
