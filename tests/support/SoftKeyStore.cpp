/*
 * Builds a template soft-key store per layout name by running the softkey tool, and gives each
 * SoftKeyStore a private copy of it. softKeyTemplate first takes a cross-process file lock.
 * refreshTemplate then compares a stamp made from the tool's modification time and the layout's
 * text with the one saved beside the template, and rebuilds only on a mismatch. A SoftKeyStore
 * copies the store directory and writes ui.conf lines that script its dialogs.
 */
#include "SoftKeyStore.h"

#include "SignatureCheck.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vektest {
namespace {

namespace fs = std::filesystem;

// Holds an exclusive flock on a file beside the template while it lives.
class TemplateLock {
public:
    // flock blocks until any other holder, in this or another process, lets go; the lock ends when
    // fd_ is closed.
    explicit TemplateLock(const std::string& path) : fd_(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    }
    ~TemplateLock() { ::close(fd_); }
    TemplateLock(const TemplateLock&) = delete;
    TemplateLock& operator=(const TemplateLock&) = delete;

private:
    int fd_;
};

// Each word gets a leading space: {"a", "b"} gives " a b", and an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += " " + word;
    return text;
}

// What the template is made of: a rebuilt tool or an edited table remakes it.
std::string stampOf(const SoftKeyStoreLayout& layout, const std::string& tool) {
    std::string stamp = std::to_string(fs::last_write_time(tool).time_since_epoch().count()) + "\n";
    for (const SoftKeyDevice& d : layout.devices)
        stamp += "device " + d.token + " " + d.pin + joined(d.options) + " pvid=" + d.productId + "\n";
    for (const SoftKeyCert& c : layout.certs)
        stamp += "cert " + c.token + " " + c.name + " " + c.algorithm + " " + c.usage + " " + c.subject +
                 joined(c.options) + "\n";
    return stamp;
}

void makeStore(const SoftKeyStoreLayout& layout, const SoftKeyTool& tool) {
    // Devices are initialised before any certificate is generated on them.
    for (const SoftKeyDevice& d : layout.devices) {
        std::vector<std::string> args{"init", d.token, "--pin", d.pin};
        args.insert(args.end(), d.options.begin(), d.options.end());
        tool.run(args);
        if (!d.productId.empty()) {
            const std::string ini = tool.dir() + "/" + d.token + "/token.ini";
            writeFile(ini, readFile(ini) + "pvid=" + d.productId + "\n");
        }
    }
    for (const SoftKeyCert& c : layout.certs) {
        std::string pin;
        // A certificate takes the pin of the device with its token. If several match, the last one
        // wins; if none match, the pin is empty.
        for (const SoftKeyDevice& d : layout.devices) {
            if (d.token == c.token) pin = d.pin;
        }
        std::vector<std::string> args{"generate",  c.token,     c.name,    "--pin",   pin,    "--alg",
                                      c.algorithm, "--subject", c.subject, "--usage", c.usage};
        args.insert(args.end(), c.options.begin(), c.options.end());
        tool.run(args);
    }
    // The layout's own steps run last, on the finished store.
    if (layout.finish) layout.finish(tool);
}

// Makes the template under `base` unless its stamp says it is current; a new one is
// made beside it and renamed into place, so a failed run leaves no half store.
void refreshTemplate(const SoftKeyStoreLayout& layout, const std::string& base) {
    const std::string tool = builtFile("softkey");
    const std::string stamp = stampOf(layout, tool);
    const std::string stampFile = base + "/made-by";
    // A missing or different stamp file means the template is absent, stale or half-made, so it is
    // rebuilt.
    if (fileExists(stampFile) && readFile(stampFile) == stamp) return;
    const std::string work = base + ".work";
    // Clears a work directory that a failed earlier run left behind.
    fs::remove_all(work);
    fs::create_directories(work + "/store");
    makeStore(layout, SoftKeyTool(work + "/store"));
    // The stamp is written only after every tool run has succeeded, since run throws on failure.
    writeFile(work + "/made-by", stamp);
    fs::remove_all(base);
    fs::rename(work, base);
}

}  // namespace

ProcessResult SoftKeyTool::attempt(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{builtFile("softkey"), "--dir", dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

std::string SoftKeyTool::run(const std::vector<std::string>& args) const {
    // Throws on a crash or a non-zero exit, carrying the tool's output; attempt leaves that check
    // to its caller.
    const ProcessResult result = attempt(args);
    if (!result.exited || result.exitCode != 0)
        throw std::runtime_error("softkey" + joined(args) + ": " + result.output);
    return result.output;
}

std::string softKeyTemplate(const SoftKeyStoreLayout& layout) {
    const std::string base = std::string(VEK_TEST_STORES_DIR) + "/" + layout.name;
    // The lock file lives in this directory, so the directory must exist first.
    fs::create_directories(VEK_TEST_STORES_DIR);
    TemplateLock lock(base + ".lock");
    refreshTemplate(layout, base);
    return base + "/store";
}

std::shared_ptr<X509> storedCertificate(const std::string& root, const std::string& token, const std::string& name) {
    // Null when the certificate file is missing or holds no readable PEM certificate.
    FILE* file = std::fopen((root + "/" + token + "/" + name + ".crt").c_str(), "r");
    if (!file) return nullptr;
    std::shared_ptr<X509> cert(PEM_read_X509(file, nullptr, nullptr, nullptr), X509_free);
    std::fclose(file);
    return cert;
}

SoftKeyStore::SoftKeyStore(const SoftKeyStoreLayout& layout) {
    fs::copy(softKeyTemplate(layout), dir_.path(), fs::copy_options::recursive);
    // The trace starts with the copy: what making the template traced is no test's.
    fs::remove(dir_.file("trace.log"));
}

std::string softKeyXml() {
    // dllname is base64 of "libsoftkey.so", the library name the devices answer for.
    return "<authinfo><liblist>"
           "<lib type=\"SKF\" version=\"1\" dllname=\"bGlic29mdGtleS5zbw==\">"
           "<algid val=\"SHA256\" sm2_hashalg=\"SM3\"/></lib>"
           "</liblist></authinfo>";
}

std::string SoftKeyStore::serialOf(const std::string& token, const std::string& name) const {
    const std::shared_ptr<X509> cert = storedCertificate(path(), token, name);
    // Throws rather than returning an empty serial when the certificate is absent.
    if (!cert) throw std::runtime_error("no certificate " + token + "/" + name);
    return serialHex(cert.get());
}

void SoftKeyStore::writeUiConf(const std::string& text) const { writeFile(file("ui.conf"), text); }

void SoftKeyStore::answerWith(const std::string& serial, const std::string& pin) const {
    // Replaces the whole of ui.conf, so earlier lines are lost; addUiLine appends instead.
    writeUiConf("cert=serial:" + serial + "\npin=" + pin + "\n");
}

void SoftKeyStore::cancelDialogs() const { writeUiConf("cert=cancel\npin=cancel\n"); }

void SoftKeyStore::addUiLine(const std::string& line) const {
    // Starts from empty text when ui.conf does not exist yet.
    const std::string current = fileExists(file("ui.conf")) ? readFile(file("ui.conf")) : std::string();
    writeUiConf(current + line + "\n");
}

}  // namespace vektest
