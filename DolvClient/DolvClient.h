/* libDolvClient: signing for C programs without the host. The functions take no handle:
 * the library keeps one toolkit handle, one last error and one attribute buffer for the
 * whole process, unguarded, so one thread at a time may call, and a caller reads
 * GetLastError and GetAttribute's text before its next call.
 *
 * Text is narrow, in the process locale's encoding. A NULL result (or a nonzero int
 * result) means failure; GetLastError then gives the code: the toolkit's code
 * sign-extended (compare the low 32 bits), or this library's own "no handle could be
 * created" and "no memory for the result". Every text result but GetAttribute's is a
 * new block that belongs to the caller; the library exports no function to release it,
 * each function below names the deallocator to use. */
#ifndef DOLV_CLIENT_H
#define DOLV_CLIENT_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define DOLV_CLIENT_API extern "C" __attribute__((visibility("default")))
#else
#define DOLV_CLIENT_API __attribute__((visibility("default")))
#endif

/* Opens the process's toolkit handle with the key XML `pszAuxParam` (`pszAlgType` is not
 * used), finalizing a handle that is already open. 0, or -1 when no handle could be made. */
DOLV_CLIENT_API int Initialize(const char* pszAlgType, const char* pszAuxParam);
/* Settings of the handle: the toolkit's result, 0 for success. Finalize closes the handle
 * (results already handed out stay valid); Initialize may follow again. */
DOLV_CLIENT_API int SetDigestAlg(const char* pszDigestAlg);
DOLV_CLIENT_API int SetChooseSingleCert(unsigned long isChoose);
DOLV_CLIENT_API int AddFilter(unsigned long ulType, const char* pszValue);
DOLV_CLIENT_API int ClearFilter(void);
DOLV_CLIENT_API int Finalize(void);

/* Base64 PKCS#1 signature of base64 data / of the text itself. Release with free(). */
DOLV_CLIENT_API char* P1Sign(const char* pszValueBase64);
DOLV_CLIENT_API char* P1SignString(const char* pszValue);
/* Base64 PKCS#7 signature of base64 data / of the text itself, detached or with the
 * content, with or without the signer's certificate. Release with free(). */
DOLV_CLIENT_API char* P7Sign(const char* pszValueBase64, bool isDetach, bool isIncludeCert);
DOLV_CLIENT_API char* P7SignString(const char* pszValue, bool isDetach, bool isIncludeCert);
/* The toolkit's version: the empty text (one zero byte), never NULL on success.
 * Release with free(). */
DOLV_CLIENT_API char* GetSignVersion(void);
/* Base64 certificate of the last signing. Release with free(). */
DOLV_CLIENT_API char* GetSignCert(void);

/* The code of the last failure; 0 after a call that succeeded. */
DOLV_CLIENT_API unsigned long GetLastError(void);
/* The message of the handle's own last error; NULL (last error all ones) without a
 * handle. Release with free(). */
DOLV_CLIENT_API char* GetLastErrorMessage(void);

/* "<subject> <serial>" of every certificate present, separated by "\n"; NULL also when
 * none is listed. Release with free() (the block comes from calloc). */
DOLV_CLIENT_API char* GetCertList(void);
/* Signs the base64 data `pszOrg` with the certificate of serial number `pszSN` and its
 * PIN `pszPIN`, without dialogs; the toolkit's JSON result. The block comes from the
 * array allocator: C++ callers release it with delete[], and it must not go to free(). */
DOLV_CLIENT_API char* P1SignWithPin(const char* pszSN, const char* pszPIN, const char* pszOrg);

/* Asks the local attribute service for an attribute of the gateway `gwip` and the
 * application `appflag`. Returns the library's own 8193-byte buffer holding the value
 * (its first 8192 bytes at most; empty when the service is absent, untrusted or does not
 * answer), overwritten by the next call and never to be released; NULL when an argument
 * is NULL (the buffer then keeps its text). The last error is not touched. */
DOLV_CLIENT_API char* GetAttribute(const char* gwip, const char* appflag, const char* attributename);

#endif
