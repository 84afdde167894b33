// The library's two exports; no exception crosses them.
#include "SecureChannel.h"
#include "VekErrorCodes.h"
#include "VekExport.h"

VEK_API IVEKSSL* CreateInstance() {
    try {
        return new vekssl::SecureChannel();
    } catch (...) {
        return nullptr;
    }
}

VEK_API DWORD VEKSSL_SetServerName(IVEKSSL* ssl, const char* pszServerName) {
    // A null pointer and an object that is not a SecureChannel both give null here, and so
    // kInvalidParameter.
    auto* channel = dynamic_cast<vekssl::SecureChannel*>(ssl);
    if (!channel) return VekError::kInvalidParameter;
    try {
        channel->setServerName(pszServerName);
        return 0;
    } catch (...) {
        // Every exception from setServerName is reported as kOutOfMemory.
        return VekError::kOutOfMemory;
    }
}
