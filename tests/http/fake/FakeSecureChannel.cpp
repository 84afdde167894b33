// Stand-ins for libVEKSSL64, each built into a folder of its own: without a factory,
// with a factory that gives NULL, and a journalling one (with and without the optional
// server-name export) that prints every call on standard output.
#include "VekErrorCodes.h"
#include "VekExport.h"
#include "VekSecureChannel.h"

#include <stdio.h>

#ifndef FAKE_WITHOUT_FACTORY
namespace {

constexpr DWORD kConnectResult = 0xE0000099UL;

class JournallingChannel : public IVEKSSL {
public:
    void Destroy() override { dprintf(1, "Destroy\n"); }
    ULONG AddRef() override {
        dprintf(1, "AddRef %lu\n", ++refs_);
        return refs_;
    }
    ULONG Release() override {
        const ULONG left = --refs_;
        dprintf(1, "Release %lu\n", left);
        if (left == 0) delete this;
        return left;
    }
    ~JournallingChannel() override { dprintf(1, "deleted\n"); }
    DWORD Connect(ULONG, USHORT port) override {
        dprintf(1, "Connect %u\n", port);
        return kConnectResult;
    }
    DWORD Disconnect() override {
        dprintf(1, "Disconnect\n");
        return 0;
    }
    DWORD Send(const char*, int, int) override { return 0; }
    DWORD Recv(char*, int& len, int) override {
        len = 0;
        return 0;
    }
    DWORD GetSSLType(SSL_TYPE& type) override { return 0; }
    DWORD GetCert(IBuffer*) override { return 0; }
    LPCSTR GetCertALG() override { return "EC"; }
    DWORD SetPin(const char*) override { return 0; }

private:
    ULONG refs_ = 0;
};

__attribute__((destructor)) void Unloaded() { dprintf(1, "unloaded\n"); }

}  // namespace

VEK_API IVEKSSL* CreateInstance() {
    dprintf(1, "CreateInstance\n");
#ifdef FAKE_NULL_FACTORY
    return nullptr;
#else
    return new JournallingChannel();
#endif
}

#ifndef FAKE_WITHOUT_SERVER_NAME
VEK_API DWORD VEKSSL_SetServerName(IVEKSSL*, const char* name) {
    dprintf(1, "SetServerName %s\n", name ? name : "(null)");
    return 0;
}
#endif
#else
VEK_API int NotTheFactory() { return 0; }
#endif
