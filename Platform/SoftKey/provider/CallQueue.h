// The journal object handed to the toolkit: a view on one Journal that receives the
// process's provider calls while it is enabled.
#pragma once

#include "Journal.h"
#include "ProviderObject.h"
#include "VekCryptoProvider.h"

namespace softkey {

class CallQueue : public ProviderObject<IVEKCallQueue> {
public:
    ULONG Enable(BOOL bEnable, BOOL bHeadInfoEnable) override;
    ULONG Clear() override;
    LPCWSTR Get() override;

private:
    Journal journal_;
};

}  // namespace softkey
