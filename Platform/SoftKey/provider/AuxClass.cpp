/*
 * Wraps a PKCS#1 signature, the signer's DER certificate and optionally the signed data into DER
 * PKCS#7 SignedData inside the guarded provider frame; a null output buffer asks only for the
 * length.
 */
#include "AuxClass.h"

#include "CallGuard.h"
#include "SignedData.h"

#include <cstring>

namespace softkey {

ULONG AuxClass::AssembleP1DataToP7Data(VEK_P1_TO_P7_PARAM* pParam, BYTE* pbOut, DWORD* pdwOutLen) {
    const auto arguments = [&] { return std::string("size_query=") + (pbOut ? "0" : "1"); };
    return guardedCall("AssembleP1DataToP7Data", "AssembleP1DataToP7Data", arguments, [&](bool emptyResult) {
        // Original data may be absent only with a zero length; the signature and the certificate
        // must both be present and non-empty.
        if (!pParam || !pdwOutLen || !pParam->P1DataBuffer || !pParam->CertBuffer || pParam->P1DataLen == 0 ||
            pParam->CertLen == 0 || (!pParam->OrgDataBuffer && pParam->OrgDataLen != 0))
            return kInvalidParameter;
        // An injected empty result reports zero bytes, after the argument checks but before the
        // certificate is parsed.
        if (emptyResult) {
            *pdwOutLen = 0;
            return kOk;
        }
        X509Ptr cert = parseCertificateDer(pParam->CertBuffer, pParam->CertLen);
        if (!cert) return kInvalidParameter;
        SignedDataInput input;
        input.cert = cert.get();
        input.hashAlg = pParam->HashAlg;
        input.signature = pParam->P1DataBuffer;
        input.signatureLength = pParam->P1DataLen;
        input.data = pParam->OrgDataBuffer;
        input.dataLength = pParam->OrgDataLen;
        input.detached = pParam->DetachType != FALSE;
        // The signer's certificate is always embedded in the structure.
        input.includeCert = true;
        Bytes der;
        const ULONG code = buildSignedData(input, der);
        if (code != kOk) return code;
        // The structure is built before the size check, so a size query builds it in full to learn
        // its length. With a 300-byte buffer and 1200 bytes needed, *pdwOutLen becomes 1200 and
        // kBufferTooSmall is returned without copying.
        if (pbOut && *pdwOutLen < der.size()) {
            *pdwOutLen = der.size();
            return kBufferTooSmall;
        }
        if (pbOut) memcpy(pbOut, der.data(), der.size());
        *pdwOutLen = der.size();
        return kOk;
    });
}

}  // namespace softkey
