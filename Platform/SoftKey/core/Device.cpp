/*
 * Finds, reads and creates software devices under a store root. Device::open reads and parses a
 * directory's token.ini and reports why it failed through both `error` and errno. withConfig
 * builds the Device and takes its name from the last path component. TokenStore lists
 * sub-directories and passes them to one private loop that skips any directory writableByOthers
 * reports. That loop takes an opener which either reads token.ini directly or takes it from a
 * StoreCache. create writes the PIN state file before token.ini.
 */
#include "Device.h"

#include "Files.h"
#include "KeyFile.h"
#include "PinState.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace softkey {

namespace {

std::string tokenConfigPath(const std::string& dir) { return dir + "/token.ini"; }

}  // namespace

bool isValidName(const std::string& name) {
    // Rejects empty names, names over 128 characters and any leading dot, which excludes "." and
    // "..". For example, "a.b-c_1" passes and "a/b" fails.
    if (name.empty() || name.size() > 128 || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool Device::open(const std::string& dir, Device& device, std::string& error) {
    std::string text;
    if (!readWholeFile(tokenConfigPath(dir), text)) {
        // errno is saved before the message strings are built and restored at the end, so
        // devices() can still tell ENOENT apart.
        const int reason = errno;
        if (reason == EFBIG) {
            error = "the device at " + dir + " is refused: token.ini is larger than 1 MiB";
        } else if (reason == ENOENT) {
            error = "no device at " + dir + " (token.ini missing)";
        } else {
            // The reader refuses what is not a regular file as it refuses a link loop.
            error = "cannot read " + tokenConfigPath(dir) + ": " +
                    (reason == ELOOP ? "not a regular file" : std::strerror(reason));
        }
        errno = reason;
        return false;
    }
    TokenConfig config;
    if (!config.parse(text, error)) {
        // A token.ini that does not parse reports EINVAL, so devices() lists it as unreadable
        // rather than treating it as absent.
        errno = EINVAL;
        return false;
    }
    device = withConfig(dir, config);
    return true;
}

Device Device::withConfig(const std::string& dir, const TokenConfig& config) {
    Device device;
    device.dir_ = dir;
    const size_t slash = dir.find_last_of('/');
    // "/store/dev1" gives the name "dev1"; a dir without a slash is used whole.
    device.name_ = slash == std::string::npos ? dir : dir.substr(slash + 1);
    device.config_ = config;
    return device;
}

std::string Device::rootDir() const {
    const size_t slash = dir_.find_last_of('/');
    // "/store/dev1" gives "/store"; "dev1" gives ".".
    return slash == std::string::npos ? std::string(".") : dir_.substr(0, slash);
}

std::string Device::displayName() const { return config_.label.empty() ? name_ : config_.label; }

std::vector<CertEntry> Device::certificates() const { return certificates(listFiles(dir_, "")); }

std::vector<CertEntry> Device::certificates(const std::vector<std::string>& files) const {
    // One listing of the directory answers for the keys too.
    std::vector<CertEntry> entries;
    for (const std::string& file : files) {
        // "alice.crt" becomes the entry "alice". binary_search assumes `files` is sorted, and a
        // certificate without "alice.key" keeps an empty keyPath.
        if (!endsWith(file, ".crt")) continue;
        CertEntry entry;
        entry.name = file.substr(0, file.size() - 4);
        entry.certPath = dir_ + "/" + file;
        if (std::binary_search(files.begin(), files.end(), entry.name + ".key")) entry.keyPath = keyPath(entry.name);
        entries.push_back(entry);
    }
    return entries;
}

bool Device::findCertificate(const std::string& certName, CertEntry& entry) const {
    // Lists the directory again on each call and returns the first entry whose name matches.
    for (const CertEntry& candidate : certificates()) {
        if (candidate.name == certName) {
            entry = candidate;
            return true;
        }
    }
    return false;
}

std::vector<Device> TokenStore::devices(std::vector<std::string>& unreadable) const {
    // A refused root yields no devices and adds nothing to `unreadable`.
    if (!refusal().empty()) return {};
    const std::string closed = this->unreadable();
    if (!closed.empty()) {
        unreadable.push_back(closed);
        return {};
    }
    return devices(listDirectories(root_), [&](const std::string& dir, Device& device) {
        std::string error;
        if (Device::open(dir, device, error)) return true;
        // A directory without token.ini is no device; one whose token.ini is there, or
        // hidden from the caller, is a device it cannot read.
        if (errno != ENOENT) unreadable.push_back(error);
        return false;
    });
}

std::string TokenStore::unreadable() const {
    // A missing root (ENOENT) counts as readable, meaning a store without devices; any other
    // access failure gives a message built from errno.
    if (::access(root_.c_str(), R_OK | X_OK) == 0 || errno == ENOENT) return "";
    return "cannot read the store root " + root_ + ": " + std::strerror(errno);
}

std::vector<Device> TokenStore::devices(StoreCache& cache) const {
    if (!refusal().empty()) return {};
    const std::shared_ptr<const std::vector<std::string>> names = cache.deviceDirectories.get(root_);
    if (!names) return {};
    return devices(*names, [&](const std::string& dir, Device& device) {
        const std::shared_ptr<const TokenConfig> config = cache.tokenConfigs.get(tokenConfigPath(dir));
        // A token.ini the cache cannot supply is skipped without being reported.
        if (config) device = Device::withConfig(dir, *config);
        return config != nullptr;
    });
}

std::vector<Device> TokenStore::devices(const std::vector<std::string>& names,
                                        const std::function<bool(const std::string&, Device&)>& open) const {
    std::vector<Device> found;
    for (const std::string& name : names) {
        const std::string dir = root_ + "/" + name;
        Device device;
        // The writability check runs before `open`, so a refused directory is never read.
        if (writableByOthers(dir, "").empty() && open(dir, device)) found.push_back(device);
    }
    return found;
}

bool TokenStore::find(const std::string& name, Device& device, std::string& error) const {
    if (!isValidName(name)) {
        error = "invalid device name '" + name + "'";
        return false;
    }
    // Checks run in order: name, root refusal, root readability, directory existence, directory
    // writability, then token.ini.
    error = refusal();
    if (error.empty()) error = unreadable();
    if (!error.empty()) return false;
    const std::string dir = root_ + "/" + name;
    if (!isDirectory(dir)) {
        error = "no device named '" + name + "' in " + root_;
        return false;
    }
    error = writableByOthers(dir, "the device directory");
    return error.empty() && Device::open(dir, device, error);
}

bool TokenStore::create(const std::string& name, const TokenConfig& config, const std::string& userPin,
                        const std::string& adminPin, std::string& error) const {
    if (!isValidName(name)) {
        error = "invalid device name '" + name + "' (letters, digits, '.', '_' and '-')";
        return false;
    }
    const std::string dir = root_ + "/" + name;
    // Existence is decided by token.ini, so a directory left without one can be created again.
    if (pathExists(dir + "/token.ini")) {
        error = "device '" + name + "' already exists";
        return false;
    }
    // The root is made before refusal() runs, so the check looks at the directory that will hold
    // the device.
    if (!makeDirectory(root_)) {
        error = "cannot create " + root_;
        return false;
    }
    error = refusal();
    if (!error.empty()) return false;
    if (!makeDirectory(dir)) {
        error = "cannot create " + dir;
        return false;
    }
    error = writableByOthers(dir, "the device directory");
    if (!error.empty()) return false;
    PinState state;
    state.userRetries = state.adminRetries = config.maxRetries;
    state.userVerifier = makePinVerifier(userPin);
    state.adminVerifier = makePinVerifier(adminPin);
    // The state file is written before token.ini, so a failure between the two leaves a directory
    // that open() treats as no device.
    if (state.userVerifier.empty() || state.adminVerifier.empty() || !replaceFile(dir + "/state", state.serialize()) ||
        !replaceFile(dir + "/token.ini", config.serialize())) {
        error = "cannot write the device files in " + dir;
        return false;
    }
    return true;
}

}  // namespace softkey
