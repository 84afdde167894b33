// TLS client socket: forwards to the object of the secure-channel library libVEKSSL64.
#include "VekSocket.h"

#include "VekProcess.h"

#include <dlfcn.h>

namespace {

// Names resolved at run time by Init; the server-name entry point is optional, and its absence
// does not fail Init.
const char kLibraryName[] = "libVEKSSL64.so";
const char kFactoryName[] = "CreateInstance";
const char kSetServerNameName[] = "VEKSSL_SetServerName";

}  // namespace

CVEKSocketSSL::CVEKSocketSSL() : m_hModule(nullptr), m_bInitOK(FALSE), m_pfnSetServerName(nullptr) {}

CVEKSocketSSL::~CVEKSocketSSL() {
    // Disconnect is tried only after a successful Init; the instance is then dropped before
    // dlclose, because it came from the library's factory and its code must stay loaded while it
    // is released.
    if (m_bInitOK) m_VEKSSLInst->Disconnect();
    if (m_hModule) {
        m_VEKSSLInst.Release();
        dlclose(m_hModule);
        m_hModule = nullptr;
    }
}

DWORD CVEKSocketSSL::Init() {
    m_bInitOK = FALSE;
    // A repeated Init first unloads the earlier library and instance; m_bInitOK stays FALSE until
    // the very end, so a failed Init leaves every forwarder refusing.
    if (m_hModule) {
        m_VEKSSLInst.Release();
        m_pfnSetServerName = nullptr;
        dlclose(m_hModule);
        m_hModule = nullptr;
    }
    // Clears any pending loader error so the check below sees only this dlopen's outcome.
    dlerror();
    m_hModule = dlopen(kLibraryName, RTLD_LAZY);
    if (!m_hModule || dlerror()) return VekError::kSocketFailure;
    // A missing factory is reported as such: the error number after a failed lookup
    // is stale and could read as success.
    auto factory = reinterpret_cast<PCREATEINSTANCE>(GetProcAddress(m_hModule, kFactoryName));
    if (!factory) return VekError::kSocketBadAddress;
    IVEKSSL* created = factory();
    if (created != m_VEKSSLInst) {
        m_VEKSSLInst = created;
        if (!created) return VekError::kSocketBadAddress;
    }
    if (m_VEKSSLInst == nullptr) return VekError::kSocketBadAddress;
    // A missing symbol leaves the pointer null; SetServerName then calls nothing.
    m_pfnSetServerName = reinterpret_cast<PSETSERVERNAME>(dlsym(m_hModule, kSetServerNameName));
    m_bInitOK = TRUE;
    return 0;
}

DWORD CVEKSocketSSL::ConnectServer(ULONG ulIPV4, USHORT usPort) {
    // Before a successful Init these forwarders return kSocketNotConnected without touching the
    // instance; GetCertALG returns null instead.
    return m_bInitOK ? m_VEKSSLInst->Connect(ulIPV4, usPort) : VekError::kSocketNotConnected;
}

DWORD CVEKSocketSSL::Disconnect() { return m_bInitOK ? m_VEKSSLInst->Disconnect() : VekError::kSocketNotConnected; }

DWORD CVEKSocketSSL::Send(char* buf, int& len, int flags) {
    return m_bInitOK ? m_VEKSSLInst->Send(buf, len, flags) : VekError::kSocketNotConnected;
}

DWORD CVEKSocketSSL::Recv(char* buf, int& len, int flags) {
    return m_bInitOK ? m_VEKSSLInst->Recv(buf, len, flags) : VekError::kSocketNotConnected;
}

DWORD CVEKSocketSSL::GetCert(IBuffer* buf) {
    return m_bInitOK ? m_VEKSSLInst->GetCert(buf) : VekError::kSocketNotConnected;
}

LPCSTR CVEKSocketSSL::GetCertALG() { return m_bInitOK ? m_VEKSSLInst->GetCertALG() : nullptr; }

DWORD CVEKSocketSSL::SetPin(const char* szPin) {
    return m_bInitOK ? m_VEKSSLInst->SetPin(szPin) : VekError::kSocketNotConnected;
}

DWORD CVEKSocketSSL::SetServerName(LPCSTR pszServerName) {
    // Returns 0 without calling anything before Init or when the library lacks the symbol, so 0
    // alone does not show that the name was set.
    return m_bInitOK && m_pfnSetServerName ? m_pfnSetServerName(m_VEKSSLInst, pszServerName) : 0;
}
