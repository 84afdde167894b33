// The certificate-selection dialog without a screen: the answer comes from ui.conf
// ("cert=first|index:N|serial:HEX|cancel|none|error:0xCODE", default cancel) and the
// choice is appended to the selection list. One per operation.
#pragma once

#include "ProviderObject.h"
#include "VekCryptoProvider.h"

namespace softkey {

class CertDialog : public ProviderObject<IVEKKeyDisplayCertUIEx> {
public:
    ULONG RefreshDisplayCerts(ISmartList<tag_VEK_CERT_INFO>* pCertList) override;
    ULONG DisplayUI(BOOL bFlag, ISmartList<tag_VEK_CERT_INFO>* pCertList,
                    ISmartList<tag_VEK_CERT_INFO>* pSelectList) override;
    ULONG EnableSingleCertSkipUI(BOOL bEnable) override;

private:
    bool skipSingle_ = false;
};

}  // namespace softkey
