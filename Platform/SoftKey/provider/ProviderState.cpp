#include "ProviderState.h"

#include "Settings.h"

#include <openssl/crypto.h>

namespace softkey {

ProviderState::ProviderState() {
    // OpenSSL registers its exit-time cleanup when it first initialises. Doing that
    // before this object is complete registers ours after it, so at exit the cached
    // certificates are freed while OpenSSL still works.
    OPENSSL_init_crypto(0, nullptr);
}

ProviderState& providerState() {
    static ProviderState state;
    return state;
}

std::shared_ptr<const UiConfig> currentUiConfig() { return providerState().uiConfig.get(storeRoot()); }

}  // namespace softkey
