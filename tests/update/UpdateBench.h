// One update pass's world for a test: a private directory with the policy file, the
// download directory and the release public key; a scripted update service serving the
// reply, a real package built with dpkg-deb and its signature; a fake sleep, a
// recording installer and the loop's log lines as they are written.
#pragma once

#include "HttpTestServer.h"
#include "PrivatePaths.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "UpdateLoop.h"

#include <memory>
#include <string>
#include <vector>

namespace updatetest {

struct PackageFields {
    std::string package = "org.dolv.clienthost";
    std::string version = "3.0.1.49";
    std::string architecture;  // empty: the machine's
};

// The bytes of a .deb with those control fields and one marker file (made once per fields).
const std::string& builtPackage(const PackageFields& fields = {});
std::string hostArchitecture();
std::string md5Hex(const std::string& bytes);

// The release key pair of the tests, and other keys.
const vektest::TestIdentity& releaseKey();
const vektest::TestIdentity& otherKey();
std::string publicKeyPem(EVP_PKEY* key);
// DER signature over SHA-256, as "openssl dgst -sha256 -sign" writes it.
std::string signatureOf(const std::string& bytes, EVP_PKEY* key);

// The reply announcing `packageBytes` as UpdateBench::kPackageName (or `packageName`).
std::string replyFor(const std::string& packageBytes, const std::string& packageName = "");

struct Install {
    std::vector<std::string> argv;
    std::string packageBytes;  // the package file's content when the installer ran
};

class UpdateBench {
public:
    static constexpr char kPackageName[] = "dolvclienthost_3.0.1.49_test.deb";

    // `tls`: the service speaks TLS with a leaf for localhost issued by a test CA that
    // VEK_SSL_CA_FILE names while the bench lives.
    explicit UpdateBench(bool tls = false);
    ~UpdateBench();

    // The service's base URL ("downurl"), reachable as the policy names it.
    std::string downUrl() const;
    // A policy of `downUrl()` and `cycleTime`.
    void writePolicy(int cycleTime);
    void writePolicyText(const std::string& text);

    // What the service answers: reply, package, signature (each a whole response).
    void serveReply(const std::string& json);
    void serveReplyFor(const std::string& packageBytes, const std::string& packageName = kPackageName);
    void servePackage(const std::string& bytes, const std::string& packageName = kPackageName);
    void serveSignature(const std::string& bytes, const std::string& packageName = kPackageName);
    // The signature last served (ECDSA signatures of one file differ in length).
    const std::string& servedSignature() const { return servedSignature_; }
    void serveRaw(const std::string& path, vektest::ResponseScript script);
    // Reply, package and signature of a good update of `fields`.
    void serveGoodUpdate(const PackageFields& fields = {});

    void runPasses(int count);
    UpdatePass& pass() { return *pass_; }

    const std::vector<std::string>& lines() const { return lines_; }
    bool logged(const std::string& line) const;
    const std::vector<Install>& installs() const { return installs_; }
    int queries() const;  // "request down info URL[" lines
    int sleeps() const { return sleeps_; }
    std::string received() const { return server_->received(); }
    // Bytes the service has sent so far in answer to the package's request.
    size_t packageBytesSent() const;

    const std::string& directory() const { return dir_.path(); }
    const std::string& updateDir() const { return updateDir_; }
    const std::string& policyFile() const { return policyFile_; }
    const std::string& keyFile() const { return keyFile_; }
    // Names in the download directory.
    std::vector<std::string> updateDirEntries() const;
    // The "NAME=VALUE" settings that make a process of its own run passes on this bench
    // (its log file and traces in the bench's directory too).
    std::vector<std::string> environment() const;
    void setInstalledVersion(const std::string& version) { installedVersion_ = version; }
    int installExitStatus = 0;

private:
    vektest::TempDir dir_;
    std::string policyFile_, updateDir_, keyFile_, caFile_;
    std::unique_ptr<vektest::ScopedSetting> trustedCa_;  // while the service speaks TLS
    bool tls_;
    std::unique_ptr<vektest::HttpTestServer> server_;
    std::unique_ptr<UpdatePass> pass_;
    std::vector<std::string> lines_;
    std::vector<Install> installs_;
    std::string installedVersion_ = "3.0.1.48";
    std::string servedSignature_;
    int sleeps_ = 0;
    void* sslLibrary_ = nullptr;
};

}  // namespace updatetest
