// softkey: creates and inspects software devices and writes the dialog answers.
//   softkey [--dir D] init TOKEN --pin PIN [--admin-pin PIN] [--label TEXT] [--libname NAME]
//                          [--type SKF|P11|CSP] [--max-retries N]
//   softkey [--dir D] generate TOKEN NAME --pin PIN --subject DN [--alg rsa2048|sm2]
//                          [--usage sign|encrypt|both] [--days N|--expired] [--issuer-cert F --issuer-key F]
//   softkey [--dir D] import TOKEN NAME --cert F [--key F --pin PIN]
//   softkey [--dir D] list
//   softkey [--dir D] answer [--cert ANSWER] [--pin PIN]
// A PIN may also come from a file (--pin-file F) or from standard input (--pin -).
#include "CertSummary.h"
#include "CertificateMaker.h"
#include "Codes.h"
#include "Device.h"
#include "DevicePins.h"
#include "Files.h"
#include "KeyFile.h"
#include "PosixKit/Utf8.h"
#include "Settings.h"
#include "UiConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace softkey;

namespace {

struct UsageError {
    std::string message;
};
struct Failure {
    std::string message;
};

// Options "--name value" (flags in `flags` take no value) and the positional arguments.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::set<std::string> present;

    bool has(const std::string& name) const { return present.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

Arguments parseArguments(const std::vector<std::string>& args, const std::set<std::string>& valued,
                         const std::set<std::string>& flags) {
    Arguments parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg == "-") {
            parsed.positional.push_back(arg);
            continue;
        }
        if (flags.count(arg)) {
            parsed.present.insert(arg);
            continue;
        }
        if (!valued.count(arg)) throw UsageError{"unknown option " + arg};
        if (i + 1 >= args.size()) throw UsageError{"option " + arg + " needs a value"};
        parsed.present.insert(arg);
        parsed.options[arg] = args[++i];
    }
    return parsed;
}

// token.ini and ui.conf hold one "key=value" per line: a line break or NUL in a value
// would end its line early and let the rest stand as a line of its own.
void requireOneLine(const std::string& value, const std::string& option) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw UsageError{option + " must not hold a line break or NUL"};
}

// The value of `option` for a line of token.ini or ui.conf.
std::string lineValue(const Arguments& args, const std::string& option) {
    std::string value = args.get(option);
    requireOneLine(value, option);
    return value;
}

void keepFirstLine(std::string& text) {
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
}

// ": " and the system's text for `error`, the reason a "cannot ..." message ends with;
// "" when no system call failed.
std::string because(int error) { return error == 0 ? "" : std::string(": ") + std::strerror(error); }

// Only a regular file of at most kMaxFileSize bytes is read, so a FIFO or device named
// here never blocks or floods us.
std::string readTextFile(const std::string& path, const char* what) {
    std::string content;
    if (!readWholeFile(path, content)) {
        // The reader refuses what is not a regular file as it refuses a link loop.
        const std::string reason = errno == ELOOP ? ": not a regular file" : because(errno);
        throw Failure{std::string("cannot read ") + what + " file " + path + " (a regular file of at most 1 MiB)" +
                      reason};
    }
    return content;
}

// The store root, with the folders above it that are missing, for a command that
// writes into it: the folders open to all as system folders are, the root private.
void makeStoreRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (size_t end = root.find('/', 1);; end = root.find('/', end + 1)) {
        const bool isRoot = end == std::string::npos;
        const std::string dir = isRoot ? root : root.substr(0, end);
        if (::mkdir(dir.c_str(), isRoot ? 0700 : 0755) != 0 && errno != EEXIST)
            throw Failure{"cannot create " + dir + because(errno)};
        if (isRoot) break;
    }
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) throw Failure{"cannot create " + root + because(errno)};
    if (!S_ISDIR(st.st_mode)) throw Failure{"cannot create " + root + because(ENOTDIR)};
    if (::access(root.c_str(), W_OK | X_OK) != 0) throw Failure{"cannot write in " + root + because(errno)};
}

// The first line of standard input, at most kMaxFileSize bytes.
std::string readStdinLine() {
    std::string line;
    char c;
    while (std::cin.get(c) && c != '\n') {
        if (line.size() == kMaxFileSize) throw Failure{"the PIN line on standard input is longer than 1 MiB"};
        line.push_back(c);
    }
    return line;
}

// The PIN of --pin (or "-": first line of standard input) or the first line of --pin-file.
Secret pinArgument(const Arguments& args, const std::string& option, const std::string& fileOption, bool required) {
    std::string pin;
    if (args.has(fileOption)) {
        pin = readTextFile(args.get(fileOption), "PIN");
        keepFirstLine(pin);
    } else if (args.has(option) && args.get(option) == "-") {
        pin = readStdinLine();
        keepFirstLine(pin);
    } else if (args.has(option)) {
        pin = args.get(option);
    } else if (required) {
        throw UsageError{option + " (or " + fileOption + ") is required"};
    }
    const std::string& given = args.has(fileOption) ? fileOption : option;
    requireOneLine(pin, given);
    // The toolkit refuses a PIN its callers' UTF-8 cannot spell, so none is stored.
    if (!PosixKit::IsUtf8(pin)) throw UsageError{given + " must be UTF-8 text"};
    if (required && pin.empty()) throw UsageError{"the PIN must not be empty"};
    return Secret(pin);
}

int number(const std::string& text, const char* what, int low, int high) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        throw UsageError{std::string("bad ") + what + " '" + text + "'"};
    return static_cast<int>(value);
}

Device openDevice(const TokenStore& store, const std::string& name) {
    Device device;
    std::string error;
    if (!store.find(name, device, error)) throw Failure{error};
    return device;
}

// Turns the code of a PIN check into the tool's message; `error` is the errno the check left.
void requirePinAccepted(const Device& device, unsigned long code, int error) {
    switch (code) {
        case kOk:
            return;
        case kPinIncorrect:
            throw Failure{"wrong PIN for device '" + device.name() + "' (" +
                          std::to_string(remainingRetries(device, false)) + " retries left)"};
        case kPinLocked:
            throw Failure{"device '" + device.name() + "' is locked"};
        case kPinLenRange:
            throw Failure{"the PIN length is outside the device's limits"};
        default:
            throw Failure{"cannot read the PIN state of device '" + device.name() + "' (" + device.statePath() +
                          " is missing, damaged or larger than 1 MiB)" + because(error)};
    }
}

// An early check, so a wrong PIN is reported before a key is made.
void checkPin(const Device& device, const Secret& pin) {
    errno = 0;
    const unsigned long code = verifyUserPin(device, nullptr, pin);
    requirePinAccepted(device, code, errno);
}

bool nameTaken(const Device& device, const std::string& name) {
    return pathExists(device.certPath(name)) || pathExists(device.keyPath(name));
}

void requireNewCertName(const Device& device, const std::string& name) {
    if (!isValidName(name))
        throw Failure{"invalid certificate name '" + name + "' (letters, digits, '.', '_' and '-')"};
    if (nameTaken(device, name))
        throw Failure{"certificate '" + name + "' already exists on device '" + device.name() + "'"};
}

// Stores the certificate and its key in one step under the device lock, where the name
// is checked again (of tools storing one name at once exactly one does) and so is the
// PIN (a PIN changed since the early check would leave the key under no PIN in use).
void storeCertificate(const Device& device, const std::string& name, X509* cert, EVP_PKEY* key, const Secret& pin) {
    bool taken = false;
    errno = 0;
    const unsigned long code = storeUnderLock(device, key ? &pin : nullptr, [&](StagedFiles& files) {
        taken = nameTaken(device, name);
        if (taken) return kFailed;
        // The key is staged first, so a listed certificate always finds its key.
        if (key && !stageKey(files, device, name, key, pin)) return kFileWriteFailed;
        return files.Stage(device.certPath(name), certificatePem(cert)) ? kOk : kFileWriteFailed;
    });
    const int error = errno;
    if (taken) requireNewCertName(device, name);
    if (code == kFileWriteFailed)
        throw Failure{"cannot write the certificate '" + name + "' or its key" + because(error)};
    requirePinAccepted(device, code, error);
    std::cout << "serial=" << summarizeCertificate(cert).serialHex << "\n";
}

int commandInit(const TokenStore& store, const std::vector<std::string>& rest) {
    const Arguments args = parseArguments(
        rest,
        {"--pin", "--pin-file", "--admin-pin", "--admin-pin-file", "--label", "--libname", "--type", "--max-retries"},
        {});
    if (args.positional.size() != 1) throw UsageError{"init takes one device name"};
    const Secret pin = pinArgument(args, "--pin", "--pin-file", true);
    const Secret adminPin = args.has("--admin-pin") || args.has("--admin-pin-file")
                                ? pinArgument(args, "--admin-pin", "--admin-pin-file", true)
                                : pin;
    TokenConfig config;
    config.label = args.has("--label") ? lineValue(args, "--label") : args.positional[0];
    if (args.has("--libname")) config.libname = lineValue(args, "--libname");
    if (args.has("--type")) {
        config.interfaceType = interfaceTypeByName(args.get("--type"));
        if (config.interfaceType == 0) throw UsageError{"unknown interface type '" + args.get("--type") + "'"};
    }
    if (args.has("--max-retries")) config.maxRetries = number(args.get("--max-retries"), "retry count", 1, 255);
    const int length = static_cast<int>(pin.Size());
    if (length < config.pinMinLength || length > config.pinMaxLength)
        throw Failure{"the PIN must have " + std::to_string(config.pinMinLength) + " to " +
                      std::to_string(config.pinMaxLength) + " characters"};
    std::string error;
    if (config.libname.empty() || config.libname.size() > 1023) throw UsageError{"bad library name"};
    makeStoreRoot(store.root());
    if (!store.create(args.positional[0], config, pin.Str(), adminPin.Str(), error)) throw Failure{error};
    std::cout << "device " << args.positional[0] << " created in " << store.root() << "\n";
    return 0;
}

int commandGenerate(const TokenStore& store, const std::vector<std::string>& rest) {
    const Arguments args = parseArguments(
        rest, {"--pin", "--pin-file", "--subject", "--alg", "--usage", "--days", "--issuer-cert", "--issuer-key"},
        {"--expired"});
    if (args.positional.size() != 2) throw UsageError{"generate takes a device and a certificate name"};
    if (!args.has("--subject")) throw UsageError{"--subject is required"};
    if (args.has("--days") && args.has("--expired")) throw UsageError{"--days and --expired exclude each other"};
    if (args.has("--issuer-cert") != args.has("--issuer-key"))
        throw UsageError{"--issuer-cert and --issuer-key go together"};
    const std::string alg = args.get("--alg", "rsa2048");
    if (alg != "rsa2048" && alg != "sm2") throw UsageError{"unknown algorithm '" + alg + "'"};
    const std::string usage = args.get("--usage", "sign");
    CertificateRequest request;
    if (usage == "sign")
        request.use = KeyUse::Sign;
    else if (usage == "encrypt")
        request.use = KeyUse::Encrypt;
    else if (usage == "both")
        request.use = KeyUse::Both;
    else
        throw UsageError{"unknown usage '" + usage + "'"};
    request.subject = args.get("--subject");
    request.expired = args.has("--expired");
    if (args.has("--days")) request.days = number(args.get("--days"), "day count", 1, 36500);

    const Device device = openDevice(store, args.positional[0]);
    const Secret pin = pinArgument(args, "--pin", "--pin-file", true);
    requireNewCertName(device, args.positional[1]);
    checkPin(device, pin);

    X509Ptr issuerCert;
    PKeyPtr issuerKey;
    if (args.has("--issuer-cert")) {
        issuerCert = parseCertificate(readTextFile(args.get("--issuer-cert"), "issuer certificate"));
        if (!issuerCert)
            throw Failure{"cannot read the issuer certificate " + args.get("--issuer-cert") + " (PEM or DER)"};
        // An issuer key taken from a device opens with that device's PIN, when it is the same.
        issuerKey = readPlainPrivateKey(readTextFile(args.get("--issuer-key"), "issuer key"), pin.Str());
        if (!issuerKey)
            throw Failure{"cannot read the issuer key " + args.get("--issuer-key") +
                          " (unencrypted, or encrypted with the same PIN)"};
        request.issuerCert = issuerCert.get();
        request.issuerKey = issuerKey.get();
    }
    PKeyPtr key = generateKeyPair(alg == "sm2" ? KeyAlgorithm::Sm2 : KeyAlgorithm::Rsa2048);
    if (!key) throw Failure{"key generation failed"};
    std::string error;
    X509Ptr cert = makeCertificate(request, key.get(), error);
    if (!cert) throw Failure{error};
    storeCertificate(device, args.positional[1], cert.get(), key.get(), pin);
    return 0;
}

int commandImport(const TokenStore& store, const std::vector<std::string>& rest) {
    const Arguments args = parseArguments(rest, {"--cert", "--key", "--pin", "--pin-file"}, {});
    if (args.positional.size() != 2) throw UsageError{"import takes a device and a certificate name"};
    if (!args.has("--cert")) throw UsageError{"--cert is required"};
    const Device device = openDevice(store, args.positional[0]);
    requireNewCertName(device, args.positional[1]);
    X509Ptr cert = parseCertificate(readTextFile(args.get("--cert"), "certificate"));
    if (!cert) throw Failure{"cannot read the certificate " + args.get("--cert") + " (PEM or DER)"};
    PKeyPtr key;
    Secret pin;
    if (args.has("--key")) {
        pin = pinArgument(args, "--pin", "--pin-file", true);
        checkPin(device, pin);
        key = readPlainPrivateKey(readTextFile(args.get("--key"), "key"), pin.Str());
        if (!key)
            throw Failure{"cannot read the key " + args.get("--key") + " (unencrypted, or encrypted with the PIN)"};
        if (X509_check_private_key(cert.get(), key.get()) != 1)
            throw Failure{"the key does not belong to the certificate"};
    }
    storeCertificate(device, args.positional[1], cert.get(), key.get(), pin);
    return 0;
}

// Every device the store holds; a store root or device the user cannot read is named
// with the reason and makes the exit status 1, the readable devices still listed.
int commandList(const TokenStore& store, const std::vector<std::string>& rest) {
    if (!rest.empty()) throw UsageError{"list takes no arguments"};
    std::vector<std::string> unreadable;
    const std::vector<Device> devices = store.devices(unreadable);
    for (const Device& device : devices) {
        const TokenConfig& config = device.config();
        std::cout << "device " << device.name() << " label=\"" << config.label << "\" libname=" << config.libname
                  << " type=" << interfaceTypeName(config.interfaceType)
                  << " user_retries=" << remainingRetries(device, false) << "/" << config.maxRetries << "\n";
        for (const CertEntry& entry : device.certificates()) {
            std::string pem;
            const bool read = readWholeFile(entry.certPath, pem);
            const auto parsed = read ? parseCertificateFile(pem) : nullptr;
            if (!parsed) {
                std::cout << "  " << entry.name
                          << (!read && errno == EFBIG ? " (certificate larger than 1 MiB)"
                                                      : " (unreadable certificate)")
                          << "\n";
                continue;
            }
            const CertSummary& s = parsed->summary;
            std::cout << "  " << entry.name << " serial=" << s.serialHex << " alg="
                      << (s.asymmAlg == kAsymmSm2   ? "SM2"
                          : s.asymmAlg == kAsymmRsa ? "RSA"
                                                    : "UNKNOWN")
                      << " key=" << (entry.keyPath.empty() ? "no" : "yes") << " subject=\"" << s.subjectDN
                      << "\" issuer=\"" << s.issuerDN << "\"\n";
        }
    }
    for (const std::string& problem : unreadable) std::cerr << "softkey: error: " << problem << "\n";
    return unreadable.empty() ? 0 : 1;
}

int commandAnswer(const TokenStore& store, const std::vector<std::string>& rest) {
    const Arguments args = parseArguments(rest, {"--cert", "--pin", "--pin-file"}, {});
    if (!args.positional.empty()) throw UsageError{"answer takes only --cert and --pin"};
    std::map<std::string, std::string> answers;
    if (args.has("--cert")) answers["cert"] = lineValue(args, "--cert");
    if (args.has("--pin") || args.has("--pin-file"))
        answers["pin"] = pinArgument(args, "--pin", "--pin-file", true).Str();
    if (answers.empty()) throw UsageError{"answer needs --cert or --pin"};
    makeStoreRoot(store.root());
    errno = 0;
    if (!UiConfig::writeAnswers(store.root(), answers))
        throw Failure{"cannot write " + store.root() + "/ui.conf" + because(errno)};
    return 0;
}

void printUsage() {
    std::cerr << "usage: softkey [--dir D] init TOKEN --pin PIN [--admin-pin PIN] [--label TEXT] [--libname NAME]\n"
                 "                          [--type SKF|P11|CSP] [--max-retries N]\n"
                 "       softkey [--dir D] generate TOKEN NAME --pin PIN --subject DN [--alg rsa2048|sm2]\n"
                 "                          [--usage sign|encrypt|both] [--days N|--expired]\n"
                 "                          [--issuer-cert F --issuer-key F]\n"
                 "       softkey [--dir D] import TOKEN NAME --cert F [--key F --pin PIN]\n"
                 "       softkey [--dir D] list\n"
                 "       softkey [--dir D] answer [--cert ANSWER] [--pin PIN]\n"
                 "A PIN may be given as --pin-file F or read from standard input with --pin -.\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root = storeRoot();
    if (args.size() >= 2 && args[0] == "--dir") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printUsage();
        return args.empty() ? 2 : 0;
    }
    const TokenStore store(root);
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        const std::string refusal = store.refusal();
        if (!refusal.empty()) throw Failure{refusal};
        if (command == "init") return commandInit(store, rest);
        if (command == "generate") return commandGenerate(store, rest);
        if (command == "import") return commandImport(store, rest);
        if (command == "list") return commandList(store, rest);
        if (command == "answer") return commandAnswer(store, rest);
        throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& e) {
        std::cerr << "softkey: " << e.message << "\n";
        printUsage();
        return 2;
    } catch (const Failure& e) {
        std::cerr << "softkey: error: " << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "softkey: error: " << e.what() << "\n";
        return 1;
    }
}
