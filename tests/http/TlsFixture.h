// Certificates for the TLS tests and the trust file that names their CA: leaves issued
// by the CA for localhost and 127.0.0.1, expired, for another name, with a DNS name only,
// with an RSA key, and one self-signed. VEK_SSL_CA_FILE points at the CA while a
// fixture lives. The secure-channel library, loaded from the build, as its users see it.
#pragma once

#include "TestPki.h"
#include "TestSupport.h"
#include "VekSecureChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace httptest {

struct TlsCertificates {
    vektest::TestIdentity ca, leaf, rsaLeaf, expired, wrongName, dnsOnly, selfSigned;
};

// Made once per process (key generation is the slow part).
const TlsCertificates& tlsCertificates();

class TrustedCaFile {
public:
    TrustedCaFile();
    ~TrustedCaFile();
    const std::string& path() const { return path_; }

private:
    vektest::TempDir dir_;
    std::string path_;
};

struct ReleaseReference {
    void operator()(IVEKSSL* ssl) const { ssl->Release(); }
};
using ChannelPtr = std::unique_ptr<IVEKSSL, ReleaseReference>;

// dlopen of the built libVEKSSL64 and its two exports; closed on destruction.
class VekSslLibrary {
public:
    VekSslLibrary();
    ~VekSslLibrary();
    bool loaded() const { return create_ && setServerName_; }
    // A new object holding one reference, with `serverName` set when given.
    ChannelPtr create(const char* serverName = nullptr) const;

private:
    void* module_ = nullptr;
    PCREATEINSTANCE create_ = nullptr;
    PSETSERVERNAME setServerName_ = nullptr;
};

// 127.0.0.1 in network byte order.
unsigned long loopbackAddress();

}  // namespace httptest
