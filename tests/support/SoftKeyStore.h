// The software key's devices as tests and benchmarks use them: a table of devices
// and certificates made into a template store once per build tree (keys are costly),
// a private copy of it per test as $VEK_SOFTKEY_DIR, and the dialog answers and test
// hook lines of that copy's ui.conf.
#pragma once

#include "PrivatePaths.h"
#include "TestSupport.h"

#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vektest {

// A device made by `softkey init`.
struct SoftKeyDevice {
    std::string token;
    std::string pin;
    std::vector<std::string> options = {};  // further init options: --type, --libname, --max-retries, --label
    std::string productId = {};             // product id added to token.ini; none when empty
};

// A certificate made by `softkey generate` on a device of the table.
struct SoftKeyCert {
    std::string token;
    std::string name;       // container name
    std::string algorithm;  // "rsa2048" or "sm2"
    std::string subject;
    std::string usage;                      // "sign", "encrypt" or "both"
    std::vector<std::string> options = {};  // further generate options, e.g. --expired
};

// Runs the softkey tool of this build tree on one store directory.
class SoftKeyTool {
public:
    explicit SoftKeyTool(std::string dir) : dir_(std::move(dir)) {}
    const std::string& dir() const { return dir_; }
    // Runs `softkey --dir <dir> args...`.
    ProcessResult attempt(const std::vector<std::string>& args) const;
    // The same, for steps that must succeed: returns the output, throws on failure.
    std::string run(const std::vector<std::string>& args) const;

private:
    std::string dir_;
};

struct SoftKeyStoreLayout {
    std::string name;  // folder of the template in the build tree, one per table
    std::vector<SoftKeyDevice> devices;
    std::vector<SoftKeyCert> certs;
    // Steps the table cannot express (imports), run after it on the store being made.
    // The template is remade when the tool or the table changes, not when this does.
    std::function<void(const SoftKeyTool&)> finish = nullptr;
};

// Path of the template store of `layout`, made or remade as needed. Parallel test
// processes wait on a lock while the first one makes it.
std::string softKeyTemplate(const SoftKeyStoreLayout& layout);

// Key XML naming the software key's device library, as callers of XQSA_Initialize pass it.
std::string softKeyXml();

// A stored certificate read with OpenSSL (null when missing or unreadable).
std::shared_ptr<X509> storedCertificate(const std::string& root, const std::string& token, const std::string& name);

// A private copy of a template store, named by $VEK_SOFTKEY_DIR while it lives; its
// trace starts empty.
class SoftKeyStore {
public:
    explicit SoftKeyStore(const SoftKeyStoreLayout& layout);
    SoftKeyStore(const SoftKeyStore&) = delete;
    SoftKeyStore& operator=(const SoftKeyStore&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Upper-case hex serial number of a stored certificate, as the provider reports it.
    std::string serialOf(const std::string& token, const std::string& name) const;

    // ui.conf: the dialogs' scripted answers and test hook lines ("fail.P1Sign=empty").
    void writeUiConf(const std::string& text) const;
    // The next dialogs choose the certificate of `serial` and enter `pin`.
    void answerWith(const std::string& serial, const std::string& pin) const;
    void cancelDialogs() const;
    void addUiLine(const std::string& line) const;

private:
    TempDir dir_;
    ScopedSetting storeSetting_{"VEK_SOFTKEY_DIR", dir_.path()};
};

}  // namespace vektest
