// The plug-in's exported functions, one per script method: narrow text (process locale)
// in and out, each over the wrapper clientTkHandler. A returned text is the function's
// own static string, valid until the next call of the same function. Calls between the
// plug-in's own modules bind inside the library, whatever other library of the browser
// process exports the same names.
#pragma once

#include "VEKClientTK.h"
#include "VekExport.h"

VEK_API LONG Initialize(const char* bstrAuxParam);
VEK_API LONG SetDigestAlg(const char* bstrDigestAlg);
VEK_API LONG SetChooseSingleCert(LONG isChoose);
VEK_API LONG AddFilter(ULONG ulType, const char* bstrValue);
VEK_API LONG ClearFilter();
VEK_API LONG Finalize();
VEK_API LONG CallQueueClear();
VEK_API ULONG getLastError();
VEK_API char* P1Sign(const char* bstrValueBase64);
VEK_API char* P1SignString(const char* bstrValue);
VEK_API char* P7Sign(const char* bstrValue, int bDetach, int bIncludeCert);
VEK_API char* P7SignString(const char* bstrValue, int bDetach, int bIncludeCert);
VEK_API char* GetDigestAlg();
VEK_API char* GetSignVersion();
VEK_API char* GetSignCert();
VEK_API char* GetLastErrorMessage();
VEK_API char* GetSignCertType();
VEK_API char* CallQueueGet();
VEK_API LONG CallQueueEnable(int bCallQueueEnable, int bHeadInfoEnable);
VEK_API char* GetCertList(const char* bstrSeparatorCert, const char* bstrSeparatorCertItem);
VEK_API VARIANT_BOOL CheckCertIsExist(const char* bstrCertSN);
