/*
 * Builds the test setting for one UpdatePass: a private directory holding the policy file, the
 * download directory and the release public key, an HttpTestServer that answers the update routes,
 * and an UpdatePass whose sleep, install and installed-version hooks record into the bench. Log
 * lines reach lines_ through the global update log sink, and logged() and queries() read them from
 * there. Helpers build real .deb files with dpkg-deb, compute their md5 and SHA-256 signatures,
 * and keep keys and TLS identities in function-local statics that every bench in the process
 * shares. Routes are set with the serve calls before runPasses drives the passes, and the
 * destructor clears the sink before the server goes away.
 */
#include "UpdateBench.h"

#include "UpdateLog.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace updatetest {

namespace {

// Only trailing newlines and carriage returns are removed, so "x\r\n" becomes "x" and inner
// whitespace stays.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Content-Length is the body's byte count, so an empty body gives "Content-Length: 0".
vektest::ResponseScript okResponse(const std::string& body) {
    return vektest::simpleResponse("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

struct TlsPki {
    vektest::TestIdentity ca, leaf;
};

// The CA and its localhost leaf are made on the first call and then reused by every TLS bench in
// the process.
const TlsPki& tlsPki() {
    static const TlsPki pki = [] {
        TlsPki p;
        vektest::CertProfile ca;
        ca.subject = "CN=Update Test CA";
        ca.isCa = true;
        p.ca = vektest::makeSelfSigned(ca);
        vektest::CertProfile leaf;
        leaf.dnsNames = {"localhost"};
        p.leaf = vektest::makeIssued(leaf, p.ca);
        return p;
    }();
    return pki;
}

}  // namespace

std::string hostArchitecture() {
    // dpkg is asked only once per process, and the result loses its trailing newline.
    static const std::string architecture = trimmed(vektest::runProcess({"dpkg", "--print-architecture"}).output);
    return architecture;
}

// Built packages are cached by "package|version|architecture", so a second call with the same
// fields returns the same bytes without running dpkg-deb again. The returned reference stays valid
// because std::map nodes never move. The bytes are read into the map before the TempDir is removed
// on return, and a failed build throws std::runtime_error.
const std::string& builtPackage(const PackageFields& fields) {
    static std::map<std::string, std::string> built;
    const std::string architecture = fields.architecture.empty() ? hostArchitecture() : fields.architecture;
    const std::string key = fields.package + "|" + fields.version + "|" + architecture;
    auto found = built.find(key);
    if (found != built.end()) return found->second;
    vektest::TempDir dir;
    const std::string root = dir.file("root");
    mkdir(root.c_str(), 0755);
    mkdir((root + "/DEBIAN").c_str(), 0755);
    mkdir((root + "/opt").c_str(), 0755);
    vektest::writeFile(root + "/DEBIAN/control", "Package: " + fields.package + "\nVersion: " + fields.version +
                                                     "\nArchitecture: " + architecture +
                                                     "\nMaintainer: Update Tests <tests@example.invalid>"
                                                     "\nDescription: update test package\n");
    // The marker file holds the cache key, so packages built from different fields also differ in
    // content.
    vektest::writeFile(root + "/opt/update-test-marker", key + "\n");
    // --root-owner-group records root as the owner of the archive's files, whatever user runs the
    // test.
    const auto run = vektest::runProcess({"dpkg-deb", "--build", "--root-owner-group", root, dir.file("out.deb")});
    if (!run.exited || run.exitCode != 0) throw std::runtime_error("dpkg-deb --build failed: " + run.output);
    return built.emplace(key, vektest::readFile(dir.file("out.deb"))).first->second;
}

// Lowercase hex, two digits per digest byte, so an MD5 digest of 16 bytes gives 32 characters.
std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Holds two hex digits plus snprintf's terminating NUL.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

const vektest::TestIdentity& releaseKey() {
    static const vektest::TestIdentity key = vektest::makeSelfSigned({"CN=Release"});
    return key;
}

const vektest::TestIdentity& otherKey() {
    static const vektest::TestIdentity key = vektest::makeSelfSigned({"CN=Other Release"});
    return key;
}

// The key is written as PEM through a memory BIO, and its bytes are copied into the string before
// the BIO is freed.
std::string publicKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

// The first EVP_DigestSign call, with a null buffer, only reports the largest possible size. The
// second call writes the signature and sets the real size, and the string is shrunk to that. If
// init or sizing fails, an empty string is returned.
std::string signatureOf(const std::string& bytes, EVP_PKEY* key) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t size = 0;
    std::string signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) ==
            1) {
        signature.resize(size);
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        signature.resize(size);
    }
    EVP_MD_CTX_free(context);
    return signature;
}

// dir_ is declared before the path members, so the directory exists before its file() paths are
// formed here.
UpdateBench::UpdateBench(bool tls)
    : policyFile_(dir_.file("down.conf")),
      updateDir_(dir_.file("update")),
      keyFile_(dir_.file("update-signing-key.pem")),
      tls_(tls) {
    vektest::writeFile(keyFile_, publicKeyPem(releaseKey().key.get()));
    chmod(keyFile_.c_str(), 0644);
    if (tls_) {
        caFile_ = dir_.file("update-ca.pem");
        vektest::writeFile(caFile_, vektest::certPem(tlsPki().ca.cert.get()));
        // The CA file stays named by VEK_SSL_CA_FILE only while trustedCa_ lives, that is, for the
        // bench's lifetime.
        trustedCa_ = std::make_unique<vektest::ScopedSetting>("VEK_SSL_CA_FILE", caFile_);
        // Loaded by path first: the TLS socket's load by name then finds it by its soname,
        // also where a sanitizer's dlopen hides the program's run path.
        sslLibrary_ = dlopen(vektest::builtFile("libVEKSSL64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Any path without a route gets 404 Not Found, and the leaf identity is used only when the
    // bench speaks TLS.
    server_ = std::make_unique<vektest::HttpTestServer>(vektest::simpleResponse("", "", "404 Not Found"),
                                                        tls_ ? &tlsPki().leaf : nullptr);
    // The sink captures this, so it must be cleared before the bench is destroyed.
    SetUpdateLogSink([this](const std::string& line) { lines_.push_back(line); });

    UpdateSettings settings;
    settings.policyFile = policyFile_;
    settings.updateDir = updateDir_;
    settings.publicKey = keyFile_;
    settings.sleep = [this](unsigned seconds) {
        // A sleep of any length other than one pass throws and fails the test; each allowed sleep
        // is counted.
        if (seconds != UpdatePass::kPassSeconds) throw std::logic_error("unexpected sleep");
        ++sleeps_;
    };
    settings.install = [this](const std::vector<std::string>& argv, int outputFd) {
        // Records argv together with the package bytes as they are when the installer is called,
        // read from the last argument, and returns installExitStatus, which the test can set.
        installs_.push_back({argv, argv.empty() ? std::string() : vektest::readFile(argv.back())});
        return installExitStatus;
    };
    settings.installedVersion = [this] { return installedVersion_; };
    pass_ = std::make_unique<UpdatePass>(settings);
}

UpdateBench::~UpdateBench() {
    // The sink is cleared first so that no late log line reaches lines_, then the server is
    // stopped before the SSL library is closed.
    SetUpdateLogSink(nullptr);
    server_.reset();
    if (sslLibrary_) dlclose(sslLibrary_);
}

std::string UpdateBench::downUrl() const {
    // A TLS bench uses localhost to match the leaf's DNS name, and a plain bench uses 127.0.0.1.
    return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server_->port()) + "/update";
}

void UpdateBench::writePolicy(int cycleTime) {
    writePolicyText("{\"downurl\":\"" + downUrl() + "\",\"cycletime\":" + std::to_string(cycleTime) + "}\n");
}

void UpdateBench::writePolicyText(const std::string& text) { vektest::writeFile(policyFile_, text); }

void UpdateBench::serveReply(const std::string& json) { server_->route("/update", okResponse(json)); }

std::string replyFor(const std::string& packageBytes, const std::string& packageName) {
    // An empty name falls back to kPackageName. The md5 is taken from the bytes, and isUpgrade is
    // the text "true".
    return "{\"packageName\":\"" + (packageName.empty() ? std::string(UpdateBench::kPackageName) : packageName) +
           "\",\"md5\":\"" + md5Hex(packageBytes) + "\",\"isUpgrade\":\"true\"}";
}

void UpdateBench::serveReplyFor(const std::string& packageBytes, const std::string& packageName) {
    serveReply(replyFor(packageBytes, packageName));
}

void UpdateBench::servePackage(const std::string& bytes, const std::string& packageName) {
    server_->route("/update/" + packageName, okResponse(bytes));
}

void UpdateBench::serveSignature(const std::string& bytes, const std::string& packageName) {
    // The bytes are kept so that tests can compare against exactly what was served.
    servedSignature_ = bytes;
    server_->route("/update/" + packageName + ".sig", okResponse(bytes));
}

void UpdateBench::serveRaw(const std::string& path, vektest::ResponseScript script) {
    server_->route(path, std::move(script));
}

void UpdateBench::serveGoodUpdate(const PackageFields& fields) {
    // The reply, the package and its release-key signature are all served under kPackageName.
    const std::string& package = builtPackage(fields);
    serveReplyFor(package);
    servePackage(package);
    serveSignature(signatureOf(package, releaseKey().key.get()));
}

void UpdateBench::runPasses(int count) {
    // Each iteration is a single UpdatePass::Run.
    for (int i = 0; i < count; ++i) pass_->Run();
}

bool UpdateBench::logged(const std::string& line) const {
    for (const std::string& l : lines_)
        if (l == line) return true;
    return false;
}

int UpdateBench::queries() const {
    int count = 0;
    for (const std::string& line : lines_)
        if (line.rfind("request down info URL[", 0) == 0) ++count;
    return count;
}

// Counts only what was sent for the kPackageName route.
size_t UpdateBench::packageBytesSent() const { return server_->sent(std::string("/update/") + kPackageName); }

std::vector<std::string> UpdateBench::environment() const {
    return {"VEK_DOWN_CONF=" + policyFile_,
            "VEK_UPDATE_DIR=" + updateDir_,
            "VEK_UPDATE_PUBKEY=" + keyFile_,
            "VEK_LOG_FILE=" + dir_.file("QXLog.txt"),
            "VEK_LOG_INI=" + dir_.file("log.ini"),
            "VEK_PIPE_LOG=" + dir_.file("pipe.log"),
            "VEK_PIPE_TRACE_FLAG=" + dir_.file("testPipe")};
}

std::vector<std::string> UpdateBench::updateDirEntries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(updateDir_.c_str());
    if (!dir) return names;
    // "." and ".." are skipped, names come in readdir order, and a missing directory gives an
    // empty list.
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

}  // namespace updatetest
