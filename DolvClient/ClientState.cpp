/*
 * Defines the state ClientState.h declares and the two setters through which exports record
 * failures.
 */
#include "ClientState.h"

#include "XQSA.h"

HANDLE ghVekObject = nullptr;
unsigned long giLastError = 0;
char gTempBuf[kAttributeValueLimit + 1] = {};

void StoreToolkitError() {
    giLastError = static_cast<unsigned long>(static_cast<long>(XQSA_GetLastError(ghVekObject)));
}

void StoreOwnError(ULONG code) { giLastError = code; }
