// The software key's device manager: lists the certificates of the devices that answer
// for its key list, handles their PINs and signs with their keys. One per operation;
// its calls are serialised by an internal lock, so threads may share one. A LOGIN
// belongs to the manager it was made on: another manager's LOGOUT cannot end it.
#pragma once

#include "Catalog.h"
#include "Files.h"
#include "ProviderObject.h"
#include "VEKUsbKeyDll.h"
#include "VekCryptoProvider.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace softkey {

class DeviceManager : public ProviderObject<IVEKDeviceManager> {
public:
    ULONG EnablePinStatusCheck(BOOL bEnable) override;
    ULONG Initialize(IVEKUsbKeyClass* pUsbKeyClass) override;
    ULONG GetCertList(ISmartList<tag_VEK_CERT_FILTER_ITEM>* pFilterList,
                      ISmartList<tag_VEK_CERT_INFO>* pCertList) override;
    ULONG KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE operType, LPCSTR lpszCertSN, VEK_PIN_CODE_TYPE pinType,
                                   LPCSTR lpszCurrentPin, LPCSTR lpszNewPin, VEK_PIN_INFO* pPinInfo) override;
    ULONG P1Sign(VEK_CERT_INFO* pCertInfo, VEK_HASH_ALG hashAlg, BYTE* pbData, DWORD dwDataLen,
                 IBuffer* pSignature) override;
    ULONG P7Sign(VEK_CERT_INFO* pCertInfo, VEK_HASH_ALG hashAlg, BOOL bDetach, BOOL bIncludeCert, BYTE* pbData,
                 DWORD dwDataLen, IBuffer* pSignature) override;
    void SetKeyCheckTime(ULONG ulSeconds) override;
    ULONG AddKeyEx(ISmartList<tag_VEK_KEY_INFO_EX>* pKeyList, BOOL bReplace) override;
    ULONG SetForcePinDialog(BOOL bForce) override;
    ULONG SetPinCode(VEK_PIN_CODE_TYPE pinType, LPWSTR lpszPin, VEK_CERT_INFO* pCertInfo) override;
    int GetPinRetryTimes() override;

private:
    // Signs `data` with the key of the certificate `record` names (PIN resolved and checked).
    ULONG signWith(const VEK_CERT_INFO& record, VEK_HASH_ALG hashAlg, const BYTE* data, DWORD length,
                   CatalogEntry& entry, Bytes& signature);
    // The PIN for a signature: the prompt when forced, else the kept PIN, else this
    // manager's login, else the prompt.
    ULONG pinFor(const CatalogEntry& entry, Secret& pin);
    // The certificates the key list shows now.
    std::vector<CatalogEntry> catalog() const;
    ULONG pinOperation(VEK_PIN_CODE_OPER_TYPE operType, const std::string& serial, VEK_PIN_CODE_TYPE pinType,
                       LPCSTR currentPin, LPCSTR newPin, VEK_PIN_INFO* info);

    std::mutex mutex_;  // guards the members below
    std::vector<tag_VEK_KEY_INFO_EX> keys_;
    bool forcePinDialog_ = false;
    std::map<std::string, Secret> keptPins_;  // device directory -> PIN of SetPinCode
    std::map<std::string, Secret> logins_;    // device directory -> PIN of a successful LOGIN
    Device lastDevice_;
    bool touchedDevice_ = false;
};

}  // namespace softkey
