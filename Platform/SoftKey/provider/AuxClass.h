// Helpers that need no device: wrapping a ready PKCS#1 signature as PKCS#7 SignedData.
#pragma once

#include "ProviderObject.h"
#include "VekCryptoProvider.h"

namespace softkey {

class AuxClass : public ProviderObject<IVEKKeyAuxClass> {
public:
    ULONG AssembleP1DataToP7Data(VEK_P1_TO_P7_PARAM* pParam, BYTE* pbOut, DWORD* pdwOutLen) override;
};

}  // namespace softkey
