/*
 * Builds the test PKI once per process, writes its CA to a trust file, loads the built
 * secure-channel library and starts openssl s_server for reference tests. tlsCertificates() is the
 * shared source: TrustedCaFile and ReferenceServer write PEM from it, and the tests pick
 * identities from it. VekSslLibrary resolves two exports at construction; create() then wraps each
 * new object in a ChannelPtr holding one reference, which has to be released before the library is
 * closed.
 */
#include "TlsFixture.h"

#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <dlfcn.h>

#include <cstdlib>

namespace httptest {

using vektest::CertProfile;
using vektest::makeIssued;

const TlsCertificates& tlsCertificates() {
    // A function-local static is initialised once, even under threads, so the keys are generated
    // on first use only.
    static const TlsCertificates certs = [] {
        TlsCertificates c;
        CertProfile ca;
        ca.subject = "CN=Test Update CA";
        ca.isCa = true;
        c.ca = vektest::makeSelfSigned(ca);
        CertProfile leaf;
        leaf.dnsNames = {"localhost"};
        leaf.ipAddresses = {"127.0.0.1"};
        c.leaf = makeIssued(leaf, c.ca);
        CertProfile rsa = leaf;
        rsa.keyType = vektest::TestKeyType::Rsa2048;
        c.rsaLeaf = makeIssued(rsa, c.ca);
        CertProfile expired = leaf;
        expired.notBeforeDays = -30;
        // Copied from the leaf with only its dates changed: valid from 30 days ago until
        // yesterday.
        expired.notAfterDays = -1;
        c.expired = makeIssued(expired, c.ca);
        CertProfile wrong;
        wrong.subject = "CN=other.example";
        wrong.dnsNames = {"other.example"};
        c.wrongName = makeIssued(wrong, c.ca);
        CertProfile dnsOnly;
        dnsOnly.dnsNames = {"localhost"};
        // No IP address, so matching by the connected address fails.
        c.dnsOnly = makeIssued(dnsOnly, c.ca);
        // Same names as the leaf, but not issued by the CA.
        c.selfSigned = vektest::makeSelfSigned(leaf);
        return c;
    }();
    return certs;
}

// path_ and setting_ are initialised before this body runs, so VEK_SSL_CA_FILE already names the
// file when the PEM is written.
TrustedCaFile::TrustedCaFile() { vektest::writeFile(path_, vektest::certPem(tlsCertificates().ca.cert.get())); }

VekSslLibrary::VekSslLibrary() {
    module_ = dlopen(vektest::builtFile("libVEKSSL64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // loaded() stays false when dlopen fails, because both pointers remain null.
    if (!module_) return;
    create_ = reinterpret_cast<PCREATEINSTANCE>(dlsym(module_, "CreateInstance"));
    setServerName_ = reinterpret_cast<PSETSERVERNAME>(dlsym(module_, "VEKSSL_SetServerName"));
}

VekSslLibrary::~VekSslLibrary() {
    if (module_) dlclose(module_);
}

ChannelPtr VekSslLibrary::create(const char* serverName) const {
    // Requires loaded(); the reference added here is the one ChannelPtr's deleter gives back.
    IVEKSSL* ssl = create_();
    ssl->AddRef();
    if (serverName) setServerName_(ssl, serverName);
    return ChannelPtr(ssl);
}

ReferenceServer::ReferenceServer(unsigned short port, const std::vector<std::string>& options) : port_(port) {
    vektest::writeFile(dir_.file("cert.pem"), vektest::certPem(tlsCertificates().leaf.cert.get()));
    vektest::writeFile(dir_.file("key.pem"), vektest::keyPem(tlsCertificates().leaf.key.get()));
    // -WWW serves paths relative to the working directory.
    std::vector<std::string> argv = {"sh",        "-c",       "cd \"$0\" && exec openssl s_server \"$@\"",
                                     dir_.path(), "-accept",  std::to_string(port),
                                     "-cert",     "cert.pem", "-key",
                                     "key.pem",   "-WWW",     "-quiet"};
    // sh gets the directory as $0 and changes into it for -WWW; exec hands the remaining
    // arguments, the options appended here included, to s_server as "$@".
    argv.insert(argv.end(), options.begin(), options.end());
    program_ = std::make_unique<vektest::BackgroundProgram>(argv);
}

bool ReferenceServer::ready() const {
    // Each probe opens and at once closes a connection; the result is true at the first accepted
    // connection within 10 s.
    return vektest::waitFor([this] { return vektest::UniqueFd(vektest::connectTo("127.0.0.1", port_)).Valid(); },
                            std::chrono::seconds(10));
}

unsigned long loopbackAddress() { return inet_addr("127.0.0.1"); }

}  // namespace httptest
