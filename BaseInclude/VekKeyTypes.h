// Records and enumerations exchanged with the crypto provider: key, certificate,
// filter, PIN information and PKCS#1-to-PKCS#7 records. Both sides are built against
// these declarations, so the 4-byte packing and the offsets checked below are a
// binary contract. Records are plain values; one thread per record.
#pragma once

#include "VEKType.h"
#include "VekProcess.h"
#include "VekString.h"

#include <string.h>
#include <wchar.h>

// Values travel as 4-byte integers inside the records below, so each number is part of the binary
// contract. EnumHashAlg also relies on MD2 through SM3 being 1 to 6 with no gaps.
enum VEK_HASH_ALG {
    VEK_HASH_ALG_UNKNOWN = 0,
    VEK_HASH_ALG_MD2 = 1,
    VEK_HASH_ALG_MD5 = 2,
    VEK_HASH_ALG_SHA1 = 3,
    VEK_HASH_ALG_SHA256 = 4,
    VEK_HASH_ALG_SHA512 = 5,
    VEK_HASH_ALG_SM3 = 6,
};

// StrAsymmAlg names RSA, SM2 and PM; the value 0 and any other number come back as "UNKNOWN".
enum VEK_ASYMM_ALG {
    VEK_ASYMM_ALG_UNKNOWN = 0,
    VEK_ASYMM_ALG_RSA = 1,
    VEK_ASYMM_ALG_SM2 = 2,
    VEK_ASYMM_ALG_PM = 3,
};

enum VEK_KEY_SPEC {
    VEK_KEY_SPEC_UNKNOWN = 0,
    VEK_KEY_SPEC_SIGNATURE = 1,
    VEK_KEY_SPEC_EXCHANGE = 2,
    VEK_KEY_SPEC_SIGNATURE_AND_EXCHANGE = 3,
};

// The value 1 is unused, so a status of 1 received from the provider matches none of these names.
enum VEK_CERT_KEY_STATUS {
    VEK_CERT_HAVE_UNKNOWN = 0,
    VEK_CERT_HAVE_CERT_ONLY = 2,
    VEK_CERT_HAVE_KEYPAIR_ONLY = 3,
    VEK_CERT_HAVE_CERT_AND_KEYPAIR = 4,
};

// The numbers are grouped: 1 for CSP, 101 for SKF, and 201 to 208 for the P11 variants and PM.
// tag_VEK_KEY_INFO_EX defaults to CSP, while tag_VEK_CERT_INFO defaults to UNKNOWN.
enum VEK_CRYPTO_INTERFACE_TYPE {
    VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN = 0,
    VEK_CRYPTO_INTERFACE_TYPE_CSP = 1,
    VEK_CRYPTO_INTERFACE_TYPE_SKF = 101,
    VEK_CRYPTO_INTERFACE_TYPE_P11 = 201,
    VEK_CRYPTO_INTERFACE_TYPE_P11_GA_NOM = 202,
    VEK_CRYPTO_INTERFACE_TYPE_P11_GA_BAK = 203,
    VEK_CRYPTO_INTERFACE_TYPE_P11_PLA1 = 204,
    VEK_CRYPTO_INTERFACE_TYPE_P11_PLA2 = 205,
    VEK_CRYPTO_INTERFACE_TYPE_P11_PLA3 = 206,
    VEK_CRYPTO_INTERFACE_TYPE_P11_FIN56 = 207,
    VEK_CRYPTO_INTERFACE_TYPE_PM = 208,
};

enum VEK_PIN_CODE_TYPE {
    VEK_PIN_CODE_TYPE_UNKNOWN = 0,
    VEK_PIN_CODE_TYPE_ADMIN = 1,
    VEK_PIN_CODE_TYPE_USER = 2,
};

enum VEK_PIN_CODE_OPER_TYPE {
    VEK_PIN_CODE_OPER_TYPE_UNKNOWN = 0,
    VEK_PIN_CODE_OPER_TYPE_LOGIN = 1,
    VEK_PIN_CODE_OPER_TYPE_LOGOUT = 2,
    VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN = 3,
    VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO = 4,
};

// ISSUER_DN is 0, so a default-constructed tag_VEK_CERT_FILTER_ITEM filters on the issuer DN
// rather than carrying UNKNOWN, which is 0xFFFF.
enum VEK_CERT_FILTER_TYPE {
    VEK_CERT_FILTER_ISSUER_DN = 0,
    VEK_CERT_FILTER_SUBJECT_SN = 1,
    VEK_CERT_FILTER_SUBJECT_DN = 2,
    VEK_CERT_FILTER_EMAIL = 3,
    VEK_CERT_FILTER_BASE64 = 4,
    VEK_CERT_FILTER_KEY_SPEC = 5,
    VEK_CERT_FILTER_KEY_ATTR_TYPE = 6,
    VEK_CERT_FILTER_LIBNAME = 7,
    VEK_CERT_FILTER_TIME_VALID_TYPE = 8,
    VEK_CERT_FILTER_KEY_USAGE = 9,
    VEK_CERT_FILTER_KEY_INTERFACE_TYPE = 10,
    VEK_CERT_FILTER_CERTNAME_TYPE = 11,
    VEK_CERT_FILTER_DOUBLE_ATTR_SIGNATURE_AND_EXCHANGE = 12,
    VEK_CERT_FILTER_UNKNOWN = 0xFFFF,
};

enum VEK_DEVICE_MANAGER_ACTION_TYPE {
    VEK_DEVICE_MANAGER_ACTION_UNKNOWN = 0,
    VEK_DEVICE_MANAGER_ACTION_P1SIGN = 1,
    VEK_DEVICE_MANAGER_ACTION_P7_ATTACH_SIGN = 2,
    VEK_DEVICE_MANAGER_ACTION_P7_DETACH_SIGN = 3,
    VEK_DEVICE_MANAGER_ACTION_P1_VERIFY_SIGN = 4,
    VEK_DEVICE_MANAGER_ACTION_P7_ATTACH_VERIFY_SIGN = 5,
    VEK_DEVICE_MANAGER_ACTION_P7_DETACH_VERIFY_SIGN = 6,
    VEK_DEVICE_MANAGER_ACTION_ENCRYPT = 7,
    VEK_DEVICE_MANAGER_ACTION_DECRYPT = 8,
    VEK_DEVICE_MANAGER_ACTION_P7_ENVELOPE = 9,
};

enum VEK_CRYPTO_OPER_TYPE {
    VEK_CRYPTO_OPER_TYPE_UNKNOWN = 0,
    VEK_CRYPTO_OPER_TYPE_ENCRYPT = 1,
    VEK_CRYPTO_OPER_TYPE_DECRYPT = 2,
    VEK_CRYPTO_OPER_TYPE_SIGNATURE = 3,
    VEK_CRYPTO_OPER_TYPE_VERSIGN = 4,
};

enum VEK_KEY_CHANGE_INFO_TYPE {
    VEK_KEY_CHANGE_INFO_TYPE_UNKNOWN = 0,
    VEK_KEY_CHANGE_INFO_TYPE_KEY_ARRIVAL = 1,
    VEK_KEY_CHANGE_INFO_TYPE_KEY_REMOVE = 2,
    VEK_KEY_CHANGE_INFO_TYPE_CERT = 3,
};

enum VEK_SYMM_ENCRYPTO_MODE {
    VEK_SYMM_ENCRYPTO_MODE_UNKNOWN = 0,
    VEK_SYMM_ENCRYPTO_MODE_HARD = 1,
    VEK_SYMM_ENCRYPTO_MODE_HARD_AND_SOFT = 2,
    VEK_SYMM_ENCRYPTO_MODE_SOFT = 3,
};

// Numbered implicitly in declaration order from UNKNOWN = 0, so RC2_ECB is 1, AES_ECB is 38 and
// SM4 is 44. Inserting a name anywhere but the end shifts every later value.
enum VEK_SYMM_ENCRYPT_ALG {
    VEK_SYMM_ENCRYPT_ALG_UNKNOWN,
    VEK_SYMM_ENCRYPT_ALG_RC2_ECB,
    VEK_SYMM_ENCRYPT_ALG_RC2_CBC,
    VEK_SYMM_ENCRYPT_ALG_RC2_MAC,
    VEK_SYMM_ENCRYPT_ALG_RC4,
    VEK_SYMM_ENCRYPT_ALG_DES_ECB,
    VEK_SYMM_ENCRYPT_ALG_DES_CBC,
    VEK_SYMM_ENCRYPT_ALG_DES_MAC,
    VEK_SYMM_ENCRYPT_ALG_DES_OFB64,
    VEK_SYMM_ENCRYPT_ALG_DES_OFB8,
    VEK_SYMM_ENCRYPT_ALG_DES_CFB64,
    VEK_SYMM_ENCRYPT_ALG_DES_CFB8,
    VEK_SYMM_ENCRYPT_ALG_DES3_ECB,
    VEK_SYMM_ENCRYPT_ALG_DES3_CBC,
    VEK_SYMM_ENCRYPT_ALG_DES3_MAC,
    VEK_SYMM_ENCRYPT_ALG_CDMF_ECB,
    VEK_SYMM_ENCRYPT_ALG_CDMF_CBC,
    VEK_SYMM_ENCRYPT_ALG_CDMF_MAC,
    VEK_SYMM_ENCRYPT_ALG_SCB2_ECB,
    VEK_SYMM_ENCRYPT_ALG_SCB2_CBC,
    VEK_SYMM_ENCRYPT_ALG_SCB2_CFB,
    VEK_SYMM_ENCRYPT_ALG_SCB2_OFB,
    VEK_SYMM_ENCRYPT_ALG_SCB2_MAC,
    VEK_SYMM_ENCRYPT_ALG_SSF33_ECB,
    VEK_SYMM_ENCRYPT_ALG_SSF33_CBC,
    VEK_SYMM_ENCRYPT_ALG_SSF33_CFB,
    VEK_SYMM_ENCRYPT_ALG_SSF33_OFB,
    VEK_SYMM_ENCRYPT_ALG_SSF33_MAC,
    VEK_SYMM_ENCRYPT_ALG_SM1_ECB,
    VEK_SYMM_ENCRYPT_ALG_SM1_CBC,
    VEK_SYMM_ENCRYPT_ALG_SM1_CFB,
    VEK_SYMM_ENCRYPT_ALG_SM1_OFB,
    VEK_SYMM_ENCRYPT_ALG_SM1_MAC,
    VEK_SYMM_ENCRYPT_ALG_SM4_ECB,
    VEK_SYMM_ENCRYPT_ALG_SM4_CBC,
    VEK_SYMM_ENCRYPT_ALG_SM4_CFB,
    VEK_SYMM_ENCRYPT_ALG_SM4_OFB,
    VEK_SYMM_ENCRYPT_ALG_SM4_MAC,
    VEK_SYMM_ENCRYPT_ALG_AES_ECB,
    VEK_SYMM_ENCRYPT_ALG_AES_CBC,
    VEK_SYMM_ENCRYPT_ALG_AES_CFB,
    VEK_SYMM_ENCRYPT_ALG_AES_OFB,
    VEK_SYMM_ENCRYPT_ALG_AES_MAC,
    // SM1 and SM4 without a mode suffix are separate values (43 and 44), distinct from SM1_ECB
    // through SM4_MAC.
    VEK_SYMM_ENCRYPT_ALG_SM1,
    VEK_SYMM_ENCRYPT_ALG_SM4,
};

#pragma pack(push, 4)

// One device library named by the key XML.
typedef struct tag_VEK_KEY_INFO_EX {
    // Set to 0x10000 by both the constructor and assignment; only the defaulted copy constructor
    // carries another record's value across.
    DWORD KeyInfoVersion;
    VEK_CRYPTO_INTERFACE_TYPE CryptoInterfaceType;
    // A fixed 1024-byte buffer that operator== compares in full with memcmp, so bytes after the
    // terminator also take part in equality. The constructor zero-fills it, so fresh records start
    // out equal there.
    CHAR InterfaceLibName[1024];
    // DWORD is 8 bytes in this layer: the asserted offsets put LibVersion at 1036 and LibIs64Bit
    // at 1044. Under pack(4) it sits at 1036 instead of the 8-byte boundary 1040.
    DWORD LibVersion;
    BOOL LibIs64Bit;
    VEK_HASH_ALG RSAHashALg;
    VEK_HASH_ALG SM2HashALg;
    // Starts at 1 in a new record. ULONG is 8 bytes here too, which puts PVIDEnable at 1064.
    ULONG Reference;
    BOOL PVIDEnable;
    // 32 bytes starting at 1068, which ends the record at 1100, the asserted size.
    CHAR PVID[32];

    // Zeroes both character buffers, so a fresh record has empty strings and fixed trailing bytes
    // for the memcmp in operator==.
    tag_VEK_KEY_INFO_EX()
        : KeyInfoVersion(0x10000),
          CryptoInterfaceType(VEK_CRYPTO_INTERFACE_TYPE_CSP),
          LibVersion(0),
          LibIs64Bit(FALSE),
          RSAHashALg(VEK_HASH_ALG_UNKNOWN),
          SM2HashALg(VEK_HASH_ALG_UNKNOWN),
          Reference(1),
          PVIDEnable(FALSE) {
        memset(InterfaceLibName, 0, sizeof(InterfaceLibName));
        memset(PVID, 0, sizeof(PVID));
    }

    // Copying into a list keeps everything, the product identifier included.
    tag_VEK_KEY_INFO_EX(const tag_VEK_KEY_INFO_EX&) = default;

    // Assignment (what GetData uses) drops the product identifier on purpose.
    tag_VEK_KEY_INFO_EX& operator=(const tag_VEK_KEY_INFO_EX& other) {
        // Self-assignment returns before anything changes, so unlike assignment from another
        // record it keeps PVIDEnable and PVID.
        if (this == &other) return *this;
        // The version is reset to the constructor's default rather than copied from other.
        KeyInfoVersion = 0x10000;
        CryptoInterfaceType = other.CryptoInterfaceType;
        memcpy(InterfaceLibName, other.InterfaceLibName, sizeof(InterfaceLibName));
        LibVersion = other.LibVersion;
        LibIs64Bit = other.LibIs64Bit;
        RSAHashALg = other.RSAHashALg;
        SM2HashALg = other.SM2HashALg;
        Reference = other.Reference;
        PVIDEnable = FALSE;
        memset(PVID, 0, sizeof(PVID));
        return *this;
    }

    // Only the interface type and the name buffer decide equality. Versions, hash algorithms,
    // Reference and PVID do not take part, so two records for the same library with different
    // settings compare equal.
    bool operator==(const tag_VEK_KEY_INFO_EX& other) const {
        return CryptoInterfaceType == other.CryptoInterfaceType &&
               memcmp(InterfaceLibName, other.InterfaceLibName, sizeof(InterfaceLibName)) == 0;
    }
} VEK_KEY_INFO_EX, *PVEK_KEY_INFO_EX;

// One certificate as the provider reports it, with the place of its key.
typedef struct tag_VEK_CERT_INFO {
    // Each CVekStringW member takes 32 bytes: the seventh string, SerialNumber, starts at 6 × 32 =
    // 192, as asserted.
    CVekStringW VEKCertUniqueID;
    CVekStringW SubjectCN;
    CVekStringW SubjectDN;
    CVekStringW IssuerCN;
    CVekStringW IssuerDN;
    CVekStringW IssuerReverseDN;
    CVekStringW SerialNumber;
    // The two 16-byte SYSTEMTIME fields fill bytes 224 to 256, where CertBase64 begins; the
    // constructor zeroes both.
    SYSTEMTIME EffectiveInfo;
    SYSTEMTIME ExpiredInfo;
    CVekStringW CertBase64;
    CVekStringW SubjectEmail;
    VEK_CERT_KEY_STATUS CertKeyStatus;
    VEK_ASYMM_ALG AsymmAlg;
    VEK_HASH_ALG RSAHashALg;
    VEK_HASH_ALG SM2HashALg;
    VEK_KEY_SPEC KeySpec;
    // DWORD is 8 bytes here, so KeyUsage spans bytes 340 to 348 and CryptoInterfaceType lands at
    // 348.
    DWORD KeyUsage;
    VEK_CRYPTO_INTERFACE_TYPE CryptoInterfaceType;
    CVekStringW InterfaceLibName;
    CVekStringW Version;
    CVekStringW ApplicationName;
    CVekStringW ContainerName;
    CVekStringW DeviceName;
    // The PIN strings live in the record, and both the copy constructor and assignment copy them
    // along with everything else.
    CVekStringW UserPin;
    CVekStringW AdminPin;
    // These are bare pointers: copying the record copies the addresses, so the copy and the
    // original name the same handles, and the record's implicit destructor leaves them alone.
    void* CertificateHandle;
    void* DeviceHandle;
    // The last member, bytes 592 to 624, which gives the asserted record size.
    CVekStringW ProvName;

    tag_VEK_CERT_INFO()
        : CertKeyStatus(VEK_CERT_HAVE_UNKNOWN),
          AsymmAlg(VEK_ASYMM_ALG_UNKNOWN),
          RSAHashALg(VEK_HASH_ALG_UNKNOWN),
          SM2HashALg(VEK_HASH_ALG_UNKNOWN),
          KeySpec(VEK_KEY_SPEC_UNKNOWN),
          KeyUsage(0),
          CryptoInterfaceType(VEK_CRYPTO_INTERFACE_TYPE_UNKNOWN),
          CertificateHandle(nullptr),
          DeviceHandle(nullptr) {
        memset(&EffectiveInfo, 0, sizeof(EffectiveInfo));
        memset(&ExpiredInfo, 0, sizeof(ExpiredInfo));
    }

    // Copies the members one by one in declaration order. A new member must be added here, in
    // operator= and in the size and offset checks, or copies will not carry it.
    tag_VEK_CERT_INFO(const tag_VEK_CERT_INFO& other)
        : VEKCertUniqueID(other.VEKCertUniqueID),
          SubjectCN(other.SubjectCN),
          SubjectDN(other.SubjectDN),
          IssuerCN(other.IssuerCN),
          IssuerDN(other.IssuerDN),
          IssuerReverseDN(other.IssuerReverseDN),
          SerialNumber(other.SerialNumber),
          EffectiveInfo(other.EffectiveInfo),
          ExpiredInfo(other.ExpiredInfo),
          CertBase64(other.CertBase64),
          SubjectEmail(other.SubjectEmail),
          CertKeyStatus(other.CertKeyStatus),
          AsymmAlg(other.AsymmAlg),
          RSAHashALg(other.RSAHashALg),
          SM2HashALg(other.SM2HashALg),
          KeySpec(other.KeySpec),
          KeyUsage(other.KeyUsage),
          CryptoInterfaceType(other.CryptoInterfaceType),
          InterfaceLibName(other.InterfaceLibName),
          Version(other.Version),
          ApplicationName(other.ApplicationName),
          ContainerName(other.ContainerName),
          DeviceName(other.DeviceName),
          UserPin(other.UserPin),
          AdminPin(other.AdminPin),
          CertificateHandle(other.CertificateHandle),
          DeviceHandle(other.DeviceHandle),
          ProvName(other.ProvName) {}

    tag_VEK_CERT_INFO& operator=(const tag_VEK_CERT_INFO& other) {
        if (this == &other) return *this;
        VEKCertUniqueID = other.VEKCertUniqueID;
        SubjectCN = other.SubjectCN;
        SubjectDN = other.SubjectDN;
        IssuerCN = other.IssuerCN;
        IssuerDN = other.IssuerDN;
        IssuerReverseDN = other.IssuerReverseDN;
        SerialNumber = other.SerialNumber;
        EffectiveInfo = other.EffectiveInfo;
        ExpiredInfo = other.ExpiredInfo;
        CertBase64 = other.CertBase64;
        SubjectEmail = other.SubjectEmail;
        CertKeyStatus = other.CertKeyStatus;
        AsymmAlg = other.AsymmAlg;
        RSAHashALg = other.RSAHashALg;
        SM2HashALg = other.SM2HashALg;
        KeySpec = other.KeySpec;
        KeyUsage = other.KeyUsage;
        CryptoInterfaceType = other.CryptoInterfaceType;
        InterfaceLibName = other.InterfaceLibName;
        Version = other.Version;
        ApplicationName = other.ApplicationName;
        ContainerName = other.ContainerName;
        DeviceName = other.DeviceName;
        UserPin = other.UserPin;
        AdminPin = other.AdminPin;
        CertificateHandle = other.CertificateHandle;
        DeviceHandle = other.DeviceHandle;
        ProvName = other.ProvName;
        return *this;
    }

    // Identity of a certificate on a device library; the list removes by it.
    bool operator==(const tag_VEK_CERT_INFO& other) const {
        // Compares the issuer DN, serial number, library name and version through CompareNoCase,
        // and three enums exactly. SubjectCN, KeySpec, SM2HashALg, the PINs and the handles do not
        // take part, so two records that differ only there count as the same certificate.
        return IssuerDN.CompareNoCase(other.IssuerDN) == 0 && SerialNumber.CompareNoCase(other.SerialNumber) == 0 &&
               InterfaceLibName.CompareNoCase(other.InterfaceLibName) == 0 &&
               Version.CompareNoCase(other.Version) == 0 && CryptoInterfaceType == other.CryptoInterfaceType &&
               AsymmAlg == other.AsymmAlg && RSAHashALg == other.RSAHashALg;
    }
} VEK_CERT_INFO, *PVEK_CERT_INFO;

// One condition a listed certificate must meet.
typedef struct tag_VEK_CERT_FILTER_ITEM {
    VEK_CERT_FILTER_TYPE Type;
    CVekStringW Value;

    // The default Type is ISSUER_DN (0), not UNKNOWN.
    tag_VEK_CERT_FILTER_ITEM() : Type(VEK_CERT_FILTER_ISSUER_DN) {}
    // Value is assigned from the raw wide string after Type is set.
    tag_VEK_CERT_FILTER_ITEM(VEK_CERT_FILTER_TYPE type, const wchar_t* value) : Type(type) { Value = value; }
    tag_VEK_CERT_FILTER_ITEM(const tag_VEK_CERT_FILTER_ITEM& other) : Type(other.Type), Value(other.Value) {}

    tag_VEK_CERT_FILTER_ITEM& operator=(const tag_VEK_CERT_FILTER_ITEM& other) {
        if (this == &other) return *this;
        Type = other.Type;
        Value = other.Value;
        return *this;
    }

    bool operator==(const tag_VEK_CERT_FILTER_ITEM& other) const {
        // Both the type and the value must match; a matching value under a different filter type
        // is a different condition.
        return Type == other.Type && Value.Compare(other.Value, FALSE) == 0;
    }
} VEK_CERT_FILTER_ITEM, *PVEK_CERT_FILTER_ITEM;

// Has no constructor, so a local declared without an initializer holds indeterminate counts. A
// 4-byte type plus four 2-byte counts make 12 bytes, with RemainRetryCount at offset 10.
typedef struct tag_VEK_PIN_INFO {
    VEK_PIN_CODE_TYPE PinCodeType;
    USHORT PinMaxLen;
    USHORT PinMinLen;
    USHORT MaxRetryCount;
    USHORT RemainRetryCount;
} VEK_PIN_INFO, *PVEK_PIN_INFO;

// Input of the PKCS#7 assembly; the buffers stay the caller's.
typedef struct tag_VEK_P1_TO_P7_PARAM {
    // The BOOL and the 4-byte enum fill the first 8 bytes, so the first pointer lands at offset 8
    // without padding.
    BOOL DetachType;
    VEK_HASH_ALG HashAlg;
    // Each buffer pointer is followed by its 8-byte ULONG length, so the pairs advance by 16:
    // OrgData at 8, P1Data at 24, Cert at 40 and CertLen at 48, for a size of 56.
    BYTE* OrgDataBuffer;
    ULONG OrgDataLen;
    BYTE* P1DataBuffer;
    ULONG P1DataLen;
    BYTE* CertBuffer;
    ULONG CertLen;
} VEK_P1_TO_P7_PARAM, *PVEK_P1_TO_P7_PARAM;

#pragma pack(pop)

// Digest name of a VEK_HASH_ALG; "UNKNOWN" for anything else.
inline const wchar_t* StrHashAlg(VEK_HASH_ALG hashType) {
    // Returns string literals with static lifetime, so callers may keep the pointer and never free
    // it.
    switch (hashType) {
        case VEK_HASH_ALG_MD2:
            return L"MD2";
        case VEK_HASH_ALG_MD5:
            return L"MD5";
        case VEK_HASH_ALG_SHA1:
            return L"SHA1";
        case VEK_HASH_ALG_SHA256:
            return L"SHA256";
        case VEK_HASH_ALG_SHA512:
            return L"SHA512";
        case VEK_HASH_ALG_SM3:
            return L"SM3";
        default:
            return L"UNKNOWN";
    }
}

// Digest for a name, ignoring case; VEK_HASH_ALG_UNKNOWN for anything else.
inline VEK_HASH_ALG EnumHashAlg(const wchar_t* pszDigestAlg) {
    // Null and empty input return early. The name "UNKNOWN" also ends as VEK_HASH_ALG_UNKNOWN,
    // because the loop never tries the value 0.
    if (!pszDigestAlg || !*pszDigestAlg) return VEK_HASH_ALG_UNKNOWN;
    // Walks the values 1 to 6 and compares names through StrHashAlg, so L"sha256" matches at 4. A
    // hash added after SM3 is found only if this upper bound moves with it.
    for (int value = VEK_HASH_ALG_MD2; value <= VEK_HASH_ALG_SM3; ++value) {
        // wcscasecmp ignores case, so "Sm3" and "SM3" both give VEK_HASH_ALG_SM3.
        if (wcscasecmp(pszDigestAlg, StrHashAlg(static_cast<VEK_HASH_ALG>(value))) == 0)
            return static_cast<VEK_HASH_ALG>(value);
    }
    return VEK_HASH_ALG_UNKNOWN;
}

inline const wchar_t* StrAsymmAlg(VEK_ASYMM_ALG asymmType) {
    // Returns a static literal; the value 0 and any unnamed number give "UNKNOWN".
    switch (asymmType) {
        case VEK_ASYMM_ALG_RSA:
            return L"RSA";
        case VEK_ASYMM_ALG_SM2:
            return L"SM2";
        case VEK_ASYMM_ALG_PM:
            return L"PM";
        default:
            return L"UNKNOWN";
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The GCC warning for offsetof on non-standard-layout types is off only between the push and the
// pop. These checks stop the build if a field, a type width or the packing changes the contract
// layout.
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is eight 16-bit fields");
// The enumerations must stay 4 bytes for the record offsets to hold.
static_assert(sizeof(VEK_HASH_ALG) == 4 && sizeof(VEK_CERT_FILTER_TYPE) == 4, "enumerations are 4 bytes");
// 8 + 4 + 1024 + 8 + 4 + 4 + 4 + 8 + 4 + 32 = 1100, with DWORD and ULONG taking 8 bytes and BOOL
// and the enums taking 4.
static_assert(sizeof(tag_VEK_KEY_INFO_EX) == 1100, "key record size");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, CryptoInterfaceType) == 8, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, InterfaceLibName) == 12, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, LibVersion) == 1036, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, LibIs64Bit) == 1044, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, RSAHashALg) == 1048, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, SM2HashALg) == 1052, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, Reference) == 1056, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, PVIDEnable) == 1064, "key record layout");
static_assert(offsetof(tag_VEK_KEY_INFO_EX, PVID) == 1068, "key record layout");
// Seventeen 32-byte strings, two 16-byte times, six 4-byte enums, one 8-byte DWORD and two 8-byte
// pointers: 544 + 32 + 24 + 8 + 16 = 624.
static_assert(sizeof(tag_VEK_CERT_INFO) == 624, "certificate record size");
static_assert(offsetof(tag_VEK_CERT_INFO, SerialNumber) == 192, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, EffectiveInfo) == 224, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, CertBase64) == 256, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, CertKeyStatus) == 320, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, KeyUsage) == 340, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, CryptoInterfaceType) == 348, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, InterfaceLibName) == 352, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, CertificateHandle) == 576, "certificate record layout");
static_assert(offsetof(tag_VEK_CERT_INFO, ProvName) == 592, "certificate record layout");
// The 4-byte type plus the 32-byte string; pack(4) lets Value start at offset 4.
static_assert(sizeof(tag_VEK_CERT_FILTER_ITEM) == 36, "filter item size");
static_assert(offsetof(tag_VEK_CERT_FILTER_ITEM, Value) == 4, "filter item layout");
static_assert(sizeof(tag_VEK_PIN_INFO) == 12, "PIN information size");
static_assert(offsetof(tag_VEK_PIN_INFO, RemainRetryCount) == 10, "PIN information layout");
static_assert(sizeof(tag_VEK_P1_TO_P7_PARAM) == 56, "PKCS#7 assembly record size");
static_assert(offsetof(tag_VEK_P1_TO_P7_PARAM, OrgDataBuffer) == 8, "PKCS#7 assembly record layout");
static_assert(offsetof(tag_VEK_P1_TO_P7_PARAM, CertLen) == 48, "PKCS#7 assembly record layout");
#pragma GCC diagnostic pop
