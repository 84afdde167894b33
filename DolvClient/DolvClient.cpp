// The exports of DolvClient.h: each clears the last error, calls the toolkit with the
// process's handle and stores the handle's code when the call fails. Calls between them
// bind inside the library (vek_export_list), whatever else the process exports.
#include "DolvClient.h"

#include "AttributeQuery.h"
#include "ClientState.h"
#include "ResultBlock.h"
#include "VekErrorCodes.h"
#include "XQSA.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Separators of GetCertList: between certificates, between subject and serial number.
const char kCertSeparator[] = "\n";
const char kCertItemSeparator[] = " ";

int Flag(bool value) { return value ? 1 : 0; }

using TextGetter = int (*)(HANDLE, char*, int*);

// Steps of every setting export: the toolkit's result, and its code when it failed.
template <typename Call>
int Setting(Call&& call) {
    giLastError = 0;
    const int result = call();
    if (result != 0) StoreToolkitError();
    return result;
}

// A result of the handle in a malloc block; the empty text when there is none.
char* MallocText(TextGetter getter) {
    return FetchResult<MallocBlock>([getter](char* buffer, int* length) { return getter(ghVekObject, buffer, length); },
                                    EmptyResult::kEmptyText);
}

// The text exports that only fetch.
char* FetchedText(TextGetter getter) {
    giLastError = 0;
    return MallocText(getter);
}

// The text exports that sign first, then fetch the result the signing left.
template <typename Sign>
char* SignedText(Sign&& sign, TextGetter getter) {
    giLastError = 0;
    if (sign() != 0) {
        StoreToolkitError();
        return nullptr;
    }
    return MallocText(getter);
}

}  // namespace

int Initialize(const char* pszAlgType, const char* pszAuxParam) {
    giLastError = 0;
    // A second Initialize would otherwise leave the first handle's provider binding
    // and journal allocated and unreachable.
    if (ghVekObject) XQSA_Finalize(ghVekObject);
    ghVekObject = XQSA_Initialize(pszAuxParam);
    if (ghVekObject) return 0;
    StoreOwnError(VekError::kCreateObjectFailed);
    return -1;
}

int SetDigestAlg(const char* pszDigestAlg) {
    return Setting([&] { return XQSA_SetDigestAlg(ghVekObject, pszDigestAlg); });
}

int SetChooseSingleCert(unsigned long isChoose) {
    return Setting([&] { return XQSA_SetChooseSingleCert(ghVekObject, static_cast<int>(isChoose)); });
}

int AddFilter(unsigned long ulType, const char* pszValue) {
    return Setting([&] { return XQSA_AddFilter(ghVekObject, ulType, pszValue); });
}

int ClearFilter(void) {
    return Setting([] { return XQSA_ClearFilter(ghVekObject); });
}

int Finalize(void) {
    const int result = Setting([] { return XQSA_Finalize(ghVekObject); });
    if (result == 0) ghVekObject = nullptr;
    return result;
}

char* P1Sign(const char* pszValueBase64) {
    return SignedText([&] { return XQSA_P1Sign(ghVekObject, pszValueBase64, 1); }, XQSA_GetP1SignResult);
}

char* P1SignString(const char* pszValue) {
    return SignedText([&] { return XQSA_P1Sign(ghVekObject, pszValue, 0); }, XQSA_GetP1SignResult);
}

char* P7Sign(const char* pszValueBase64, bool isDetach, bool isIncludeCert) {
    return SignedText([&] { return XQSA_P7Sign(ghVekObject, pszValueBase64, 1, Flag(isDetach), Flag(isIncludeCert)); },
                      XQSA_GetP7SignResult);
}

char* P7SignString(const char* pszValue, bool isDetach, bool isIncludeCert) {
    return SignedText([&] { return XQSA_P7Sign(ghVekObject, pszValue, 0, Flag(isDetach), Flag(isIncludeCert)); },
                      XQSA_GetP7SignResult);
}

char* GetSignVersion(void) { return FetchedText(XQSA_GetSignVersion); }

char* GetSignCert(void) { return FetchedText(XQSA_GetSignCert); }

unsigned long GetLastError(void) { return giLastError; }

char* GetLastErrorMessage(void) { return FetchedText(XQSA_GetLastErrorMessage); }

char* GetCertList(void) {
    giLastError = 0;
    return FetchResult<CallocBlock>(
        [](char* buffer, int* length) {
            return XQSA_GetCertList(ghVekObject, kCertSeparator, kCertItemSeparator, buffer, length);
        },
        EmptyResult::kNull);
}

char* P1SignWithPin(const char* pszSN, const char* pszPIN, const char* pszOrg) {
    giLastError = 0;
    // pszOrg is base64: the toolkit decodes it before signing.
    if (XQSA_P1SignWithPin(ghVekObject, pszSN, pszPIN, pszOrg, 1) != 0) {
        StoreToolkitError();
        return nullptr;
    }
    return FetchResult<ArrayBlock>(
        [](char* buffer, int* length) { return XQSA_GetP1SignResultWithPin(ghVekObject, buffer, length); },
        EmptyResult::kNull);
}

char* GetAttribute(const char* gwip, const char* appflag, const char* attributename) {
    if (!gwip || !appflag || !attributename) return nullptr;
    std::memset(gTempBuf, 0, sizeof gTempBuf);
    const std::string value = QueryAttribute(gwip, appflag, attributename);
    std::memcpy(gTempBuf, value.data(), std::min(value.size(), kAttributeValueLimit));
    return gTempBuf;
}
