// One software device: a directory with token.ini, NAME.crt (PEM) per certificate,
// NAME.key (PKCS#8 encrypted with the user PIN) unless the certificate has no key,
// and the PIN state file. TokenStore finds and creates devices under the store root.
#pragma once

#include "Files.h"
#include "StoreCache.h"
#include "TokenConfig.h"

#include <functional>
#include <string>
#include <vector>

namespace softkey {

struct CertEntry {
    std::string name;
    std::string certPath;
    std::string keyPath;  // empty when the certificate has no key
};

class Device {
public:
    // Reads dir/token.ini; false with `error` when the directory is no device (errno
    // ENOENT when it holds no token.ini).
    static bool open(const std::string& dir, Device& device, std::string& error);
    // The device in `dir` whose token.ini holds `config`.
    static Device withConfig(const std::string& dir, const TokenConfig& config);

    const std::string& dir() const { return dir_; }
    const std::string& name() const { return name_; }
    // The store root the device directory lies in.
    std::string rootDir() const;
    const TokenConfig& config() const { return config_; }
    // The label, or the directory name when the label is empty.
    std::string displayName() const;

    std::vector<CertEntry> certificates() const;
    // The same, of `files`: the sorted names of the device directory's files.
    std::vector<CertEntry> certificates(const std::vector<std::string>& files) const;
    bool findCertificate(const std::string& name, CertEntry& entry) const;

    std::string statePath() const { return dir_ + "/state"; }
    std::string lockPath() const { return dir_ + "/state.lock"; }
    std::string certPath(const std::string& certName) const { return dir_ + "/" + certName + ".crt"; }
    std::string keyPath(const std::string& certName) const { return dir_ + "/" + certName + ".key"; }

private:
    std::string dir_;
    std::string name_;
    TokenConfig config_;
};

class TokenStore {
public:
    explicit TokenStore(std::string root) : root_(std::move(root)) {}
    const std::string& root() const { return root_; }

    // Every readable device, by directory name. A store root, or a device directory,
    // that group or others may write holds no devices (see refusal()). `unreadable`
    // receives why the root, or a device's token.ini, could not be read, so that a store
    // closed to the caller is not taken for one without devices.
    std::vector<Device> devices(std::vector<std::string>& unreadable) const;
    // The same, with the root's listing and each token.ini kept in `cache` per version.
    std::vector<Device> devices(StoreCache& cache) const;
    bool find(const std::string& name, Device& device, std::string& error) const;
    // Why the store root is refused, or "" when it is not.
    std::string refusal() const { return writableByOthers(root_, "the store root"); }
    // Why the caller cannot list the store root, or "" when it can or the root does not
    // exist (a store without devices).
    std::string unreadable() const;
    // A new device directory with its token.ini and PIN state.
    bool create(const std::string& name, const TokenConfig& config, const std::string& userPin,
                const std::string& adminPin, std::string& error) const;

private:
    // Devices of the sub-directories `names` for which `open(dir, device)` succeeds.
    std::vector<Device> devices(const std::vector<std::string>& names,
                                const std::function<bool(const std::string&, Device&)>& open) const;

    std::string root_;
};

// Device and certificate names become file names: letters, digits, '.', '_' and '-'.
bool isValidName(const std::string& name);

}  // namespace softkey
