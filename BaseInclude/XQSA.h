/* The signing toolkit's C interface (libVEKClientTKDll64). A handle made by
 * XQSA_Initialize serves one call at a time and is released by XQSA_Finalize.
 * Text is narrow, in the process locale's encoding. Results that return text follow
 * the two-call convention: a NULL buffer asks for the size (terminator included),
 * then a buffer larger than the text fetches it. */
#ifndef XQSA_H
#define XQSA_H

#include "VEKType.h"
#include "VekExport.h"

/* Each value is given explicitly, so a code stays the same whatever order the members are listed
   in; XQSA_OK is the only zero. */
typedef enum XQSA_ERROR {
    XQSA_OK = 0,
    XQSA_ERROR_LOAD_USB_KEY_DLL_FAILED = 1,
    XQSA_ERROR_SET_SUPPORT_KEY_FAILED = 2,
    XQSA_ERROR_CERTUI_INSTANCE_NOT_INIT = 3,
    XQSA_ERROR_OUT_BUFFER_SIZE_NOT_ENOUGH = 4,
    XQSA_ERROR_GET_SIGN_CERT_FAILED = 5,
    XQSA_ERROR_GET_LAST_ERROR_MSG_FAILED = 6,
    XQSA_ERROR_GET_SIGN_CERT_TYPE_FAILED = 7,
    XQSA_ERROR_GET_SIGN_HASH_FAILED = 8,
    XQSA_ERROR_P1SIGN_RESULT_INVALID = 9,
    XQSA_ERROR_P7SIGN_RESULT_INVALID = 10,
    XQSA_ERROR_INVALID_PARAMETER = 11
} XQSA_ERROR;

/* The only function that makes a handle; every other declaration here takes one as its first
   argument. */
VEK_API HANDLE XQSA_Initialize(const char* lpszSupportKeyXML);
/* Returns nothing, so unlike the setters beside it there is no status to check. */
VEK_API void XQSA_SetParentWindow(HANDLE handle, HWND hParaent);
VEK_API int XQSA_SetDigestAlg(HANDLE handle, const char* lpszDigestAlg);
VEK_API int XQSA_GetDigestAlg(HANDLE handle, char* pResult, int* pResultLen);
/* Flags are plain ints rather than bool, keeping every signature valid C. */
VEK_API int XQSA_SetChooseSingleCert(HANDLE handle, int isChooseSingleCert);
VEK_API int XQSA_AddFilter(HANDLE handle, unsigned long ulType, const char* lpszValue);
VEK_API int XQSA_ClearFilter(HANDLE handle);
/* Signing calls return only a status; the signature stays in the handle until it is fetched with
   the matching Get...Result call, in the two-call form. */
VEK_API int XQSA_P1Sign(HANDLE handle, const char* lpszValue, int isBase64);
VEK_API int XQSA_GetP1SignResult(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_P7Sign(HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert);
VEK_API int XQSA_GetP7SignResult(HANDLE handle, char* pResult, int* pResultLen);
/* Its result has a getter of its own, XQSA_GetP7SignFromP1Result, not XQSA_GetP7SignResult. */
VEK_API int XQSA_P7SignFromP1(HANDLE handle, const char* lpszValue, int isBase64, int isDetach);
VEK_API int XQSA_GetP7SignFromP1Result(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_Finalize(HANDLE handle);
VEK_API int XQSA_GetLastError(HANDLE handle);
VEK_API int XQSA_GetSignVersion(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_GetSignCert(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_GetLastErrorMessage(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_GetSignCertType(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_CallQueueEnable(HANDLE handle, int isCallQueueEnable, int isHeadInfoEnable);
VEK_API int XQSA_CallQueueClear(HANDLE handle);
VEK_API int XQSA_CallQueueGet(HANDLE handle, char* pResult, int* pResultLen);
/* The whole list comes back as one text built with the two separators, so both must be the same on
   the sizing call and the fetching call, or the size learned first may not fit. */
VEK_API int XQSA_GetCertList(HANDLE handle, const char* pSeparatorCert, const char* pSeparatorCertItem, char* pResult,
                             int* pResultLen);
/* Answers through isExist; the return value is the call's own status. */
VEK_API int XQSA_CheckCertIsExist(HANDLE handle, const char* pCertSN, int* isExist);
VEK_API int XQSA_ChangePinCode(HANDLE handle, const char* lpcCertSn, long pinCodeType, const char* lpcCurrentPin,
                               const char* lpcNewPin);
VEK_API int XQSA_SetCert(HANDLE handle, const char* lpcCertSn);
VEK_API int XQSA_SetPinCode(HANDLE handle, const char* pincode);
VEK_API int XQSA_P7SignStrEx(HANDLE handle, const char* lpszValue, int isBase64, int isDetach, int isIncludeCert);
/* Its result is fetched with XQSA_GetP1SignResultWithPin rather than XQSA_GetP1SignResult. */
VEK_API int XQSA_P1SignWithPin(HANDLE handle, const char* lpszSN, const char* lpszPIN, const char* lpszOrg,
                               int isBase64);
VEK_API int XQSA_GetP1SignResultWithPin(HANDLE handle, char* pResult, int* pResultLen);
VEK_API int XQSA_SetForcePinDialog(HANDLE handle, int bForcePinDialog);

#endif
