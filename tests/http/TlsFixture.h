// Certificates for the TLS tests and the trust file that names their CA: leaves issued
// by the CA for localhost and 127.0.0.1, expired, for another name, with a DNS name only,
// with an RSA key, and one self-signed. VEK_SSL_CA_FILE points at the CA while a
// fixture lives. The secure-channel library, loaded from the build, as its users see it,
// and a reference TLS server.
#pragma once

#include "BackgroundProgram.h"
#include "PrivatePaths.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "VekSecureChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace httptest {

struct TlsCertificates {
    vektest::TestIdentity ca, leaf, rsaLeaf, expired, wrongName, dnsOnly, selfSigned;
};

// Made once per process (key generation is the slow part).
const TlsCertificates& tlsCertificates();

class TrustedCaFile {
public:
    TrustedCaFile();
    const std::string& path() const { return path_; }

private:
    vektest::TempDir dir_;
    std::string path_ = dir_.file("update-ca.pem");
    vektest::ScopedSetting setting_{"VEK_SSL_CA_FILE", path_};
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

// `openssl s_server -WWW` on 127.0.0.1:`port` with the CA-issued leaf, serving the files
// of its own directory, with `options` added; killed on destruction.
class ReferenceServer {
public:
    ReferenceServer(unsigned short port, const std::vector<std::string>& options = {});
    std::string file(const std::string& name) const { return dir_.file(name); }
    // True once it accepts connections (waits up to 10 s).
    bool ready() const;

private:
    vektest::TempDir dir_;
    unsigned short port_;
    std::unique_ptr<vektest::BackgroundProgram> program_;
};

// 127.0.0.1 in network byte order.
unsigned long loopbackAddress();

}  // namespace httptest
