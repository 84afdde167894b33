#include "ProviderState.h"

#include "PosixKit/NoDestructor.h"
#include "ProviderEntry.h"
#include "Settings.h"
#include "Trace.h"

#include <openssl/crypto.h>

namespace softkey {

namespace {

// Never destroyed itself: a call still running at the close goes on using the state.
std::unique_ptr<ProviderState>& state() {
    static PosixKit::NoDestructor<std::unique_ptr<ProviderState>> instance;
    return *instance;
}

// Opens the library's life at load and closes it at dlclose or exit.
struct Lifetime {
    Lifetime() {
        // Without OpenSSL's exit-time cleanup, nothing a signature in flight uses is freed
        // at exit. Where OpenSSL was set up before this library, its cleanup was registered
        // before this object, so it runs after the close below.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        state() = std::make_unique<ProviderState>();
    }
    ~Lifetime() {
        if (!closeProviderEntries(ProviderState::kCloseWait)) return;
        state().reset();
        closeTrace();
    }
} lifetime;

}  // namespace

ProviderState& providerState() { return *state(); }

std::shared_ptr<const UiConfig> currentUiConfig() { return providerState().uiConfig.get(storeRoot()); }

}  // namespace softkey
