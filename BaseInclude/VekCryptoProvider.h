// Interfaces of the crypto provider's objects as the toolkit calls them. Every object
// starts with the ISmartObject slots; the slot index of each operation is a binary
// contract, so unused indexes keep a reserved placeholder. Lists and buffers passed in
// stay the caller's; objects are reference counted; codes are 0 or one of the families
// of VekErrorCodes.h (kNotSupported: an operation the provider does not offer).
#pragma once

#include "SmartBuffer.h"
#include "SmartList.h"
#include "SmartObject.h"
#include "VEKType.h"
#include "VekErrorCodes.h"
#include "VekKeyTypes.h"

class IVEKUsbKeyClass;

// Keeps slot N occupied; nobody calls it.
#define VEK_PROVIDER_RESERVED_SLOT(N) \
    virtual ULONG ReservedSlot##N() { return VekError::kNotSupported; }

// Lists certificates, handles PINs and signs, over the devices named by a key list.
class IVEKDeviceManager : public ISmartObject {
public:
    virtual ULONG EnablePinStatusCheck(BOOL bEnable) = 0;
    virtual ULONG Initialize(IVEKUsbKeyClass* pUsbKeyClass) = 0;
    VEK_PROVIDER_RESERVED_SLOT(5)
    VEK_PROVIDER_RESERVED_SLOT(6)
    // Appends the certificates that meet every filter.
    virtual ULONG GetCertList(ISmartList<tag_VEK_CERT_FILTER_ITEM>* pFilterList,
                              ISmartList<tag_VEK_CERT_INFO>* pCertList) = 0;
    VEK_PROVIDER_RESERVED_SLOT(8)
    VEK_PROVIDER_RESERVED_SLOT(9)
    // Log in, log out, change a PIN or fill pPinInfo, for the device holding the serial number.
    virtual ULONG KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE operType, LPCSTR lpszCertSN,
                                           VEK_PIN_CODE_TYPE pinType, LPCSTR lpszCurrentPin, LPCSTR lpszNewPin,
                                           VEK_PIN_INFO* pPinInfo) = 0;
    VEK_PROVIDER_RESERVED_SLOT(11)
    VEK_PROVIDER_RESERVED_SLOT(12)
    VEK_PROVIDER_RESERVED_SLOT(13)
    VEK_PROVIDER_RESERVED_SLOT(14)
    VEK_PROVIDER_RESERVED_SLOT(15)
    VEK_PROVIDER_RESERVED_SLOT(16)
    VEK_PROVIDER_RESERVED_SLOT(17)
    virtual ULONG P1Sign(VEK_CERT_INFO* pCertInfo, VEK_HASH_ALG hashAlg, BYTE* pbData, DWORD dwDataLen,
                         IBuffer* pSignature) = 0;
    virtual ULONG P7Sign(VEK_CERT_INFO* pCertInfo, VEK_HASH_ALG hashAlg, BOOL bDetach, BOOL bIncludeCert, BYTE* pbData,
                         DWORD dwDataLen, IBuffer* pSignature) = 0;
    VEK_PROVIDER_RESERVED_SLOT(20)
    VEK_PROVIDER_RESERVED_SLOT(21)
    VEK_PROVIDER_RESERVED_SLOT(22)
    VEK_PROVIDER_RESERVED_SLOT(23)
    VEK_PROVIDER_RESERVED_SLOT(24)
    VEK_PROVIDER_RESERVED_SLOT(25)
    VEK_PROVIDER_RESERVED_SLOT(26)
    VEK_PROVIDER_RESERVED_SLOT(27)
    VEK_PROVIDER_RESERVED_SLOT(28)
    VEK_PROVIDER_RESERVED_SLOT(29)
    VEK_PROVIDER_RESERVED_SLOT(30)
    VEK_PROVIDER_RESERVED_SLOT(31)
    VEK_PROVIDER_RESERVED_SLOT(32)
    VEK_PROVIDER_RESERVED_SLOT(33)
    VEK_PROVIDER_RESERVED_SLOT(34)
    VEK_PROVIDER_RESERVED_SLOT(35)
    VEK_PROVIDER_RESERVED_SLOT(36)
    VEK_PROVIDER_RESERVED_SLOT(37)
    VEK_PROVIDER_RESERVED_SLOT(38)
    VEK_PROVIDER_RESERVED_SLOT(39)
    VEK_PROVIDER_RESERVED_SLOT(40)
    VEK_PROVIDER_RESERVED_SLOT(41)
    VEK_PROVIDER_RESERVED_SLOT(42)
    VEK_PROVIDER_RESERVED_SLOT(43)
    VEK_PROVIDER_RESERVED_SLOT(44)
    VEK_PROVIDER_RESERVED_SLOT(45)
    VEK_PROVIDER_RESERVED_SLOT(46)
    VEK_PROVIDER_RESERVED_SLOT(47)
    VEK_PROVIDER_RESERVED_SLOT(48)
    VEK_PROVIDER_RESERVED_SLOT(49)
    VEK_PROVIDER_RESERVED_SLOT(50)
    VEK_PROVIDER_RESERVED_SLOT(51)
    VEK_PROVIDER_RESERVED_SLOT(52)
    VEK_PROVIDER_RESERVED_SLOT(53)
    VEK_PROVIDER_RESERVED_SLOT(54)
    VEK_PROVIDER_RESERVED_SLOT(55)
    VEK_PROVIDER_RESERVED_SLOT(56)
    VEK_PROVIDER_RESERVED_SLOT(57)
    virtual void SetKeyCheckTime(ULONG ulSeconds) = 0;
    VEK_PROVIDER_RESERVED_SLOT(59)
    virtual ULONG AddKeyEx(ISmartList<tag_VEK_KEY_INFO_EX>* pKeyList, BOOL bReplace) = 0;
    VEK_PROVIDER_RESERVED_SLOT(61)
    VEK_PROVIDER_RESERVED_SLOT(62)
    VEK_PROVIDER_RESERVED_SLOT(63)
    VEK_PROVIDER_RESERVED_SLOT(64)
    VEK_PROVIDER_RESERVED_SLOT(65)
    virtual ULONG SetForcePinDialog(BOOL bForce) = 0;
    // An empty PIN forgets the kept one.
    virtual ULONG SetPinCode(VEK_PIN_CODE_TYPE pinType, LPWSTR lpszPin, VEK_CERT_INFO* pCertInfo) = 0;
    virtual int GetPinRetryTimes() = 0;
};

// The certificate-selection dialog.
class IVEKKeyDisplayCertUIEx : public ISmartObject {
public:
    virtual ULONG RefreshDisplayCerts(ISmartList<tag_VEK_CERT_INFO>* pCertList) = 0;
    // Shows pCertList and appends the choice to pSelectList.
    virtual ULONG DisplayUI(BOOL bFlag, ISmartList<tag_VEK_CERT_INFO>* pCertList,
                            ISmartList<tag_VEK_CERT_INFO>* pSelectList) = 0;
    virtual ULONG EnableSingleCertSkipUI(BOOL bEnable) = 0;
};

// Helpers that need no device.
class IVEKKeyAuxClass : public ISmartObject {
public:
    VEK_PROVIDER_RESERVED_SLOT(3)
    VEK_PROVIDER_RESERVED_SLOT(4)
    VEK_PROVIDER_RESERVED_SLOT(5)
    VEK_PROVIDER_RESERVED_SLOT(6)
    VEK_PROVIDER_RESERVED_SLOT(7)
    VEK_PROVIDER_RESERVED_SLOT(8)
    // Two calls: without pbOut only *pdwOutLen is set; then the DER SignedData is copied.
    virtual ULONG AssembleP1DataToP7Data(VEK_P1_TO_P7_PARAM* pParam, BYTE* pbOut, DWORD* pdwOutLen) = 0;
};

// The journal of provider calls.
class IVEKCallQueue : public ISmartObject {
public:
    virtual ULONG Enable(BOOL bEnable, BOOL bHeadInfoEnable) = 0;
    virtual ULONG Clear() = 0;
    // Declared wide, but the text behind it is narrow and NUL-terminated; valid until the next Get.
    virtual LPCWSTR Get() = 0;
};
