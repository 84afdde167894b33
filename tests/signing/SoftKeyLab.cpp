#include "SoftKeyLab.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace signtest {
namespace {

namespace fs = std::filesystem;

// Devices of the suites: three signing certificates on three devices, and one
// whose subject is Chinese. Few retries, so locking a PIN takes few attempts.
constexpr const char* kMaxRetries = "3";

struct DeviceSpec {
    const char* token;
    const char* name;
    const char* alg;
    const char* subject;
    const char* pin;
    const char* keyType;
};

const DeviceSpec kDevices[] = {
    {"tokenA", "signerA", "rsa2048", "CN=Signer A,O=Dolv Test,C=CN", "11112222", "RSA"},
    {"tokenB", "signerB", "rsa2048", "CN=Signer B,O=Dolv Test,C=CN", "33334444", "RSA"},
    {"tokenC", "signerSm2", "sm2", "CN=Signer SM2,O=Dolv Test,C=CN", "55556666", "SM2"},
    {"tokenD", "zhangsan", "sm2", "CN=张三,O=测试单位,C=CN", "77778888", "SM2"},
    {"tokenE", "longserial", "rsa2048", "", "99990000", "RSA"},  // imported, see importLongSerial
};

std::string run(const std::vector<std::string>& argv) {
    const vektest::ProcessResult result = vektest::runProcess(argv);
    if (!result.exited || result.exitCode != 0) {
        throw std::runtime_error("failed: " + argv[0] + " " + argv[1] + ": " + result.output);
    }
    return result.output;
}

std::string serialFrom(const std::string& output) {
    const size_t at = output.find("serial=");
    if (at == std::string::npos) throw std::runtime_error("no serial in: " + output);
    std::string serial = output.substr(at + 7);
    return serial.substr(0, serial.find_first_of("\r\n "));
}

// A certificate made outside the tool, with a 30-byte serial number.
std::string importLongSerial(const std::string& tool, const std::string& work) {
    const std::string key = work + "/long.key.pem";
    const std::string cert = work + "/long.crt.pem";
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
         "/CN=Long Serial/O=Dolv Test/C=CN", "-days", "3650", "-set_serial",
         "0x1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7", "-addext",
         "keyUsage=critical,digitalSignature,nonRepudiation"});
    const DeviceSpec& d = kDevices[4];
    run({tool, "--dir", work, "init", d.token, "--pin", d.pin, "--max-retries", kMaxRetries});
    const std::string out = run({tool, "--dir", work, "import", d.token, d.name, "--cert", cert, "--key", key,
                                 "--pin", d.pin});
    fs::remove(key);
    fs::remove(cert);
    return serialFrom(out);
}

// Makes the template devices once per build tree; parallel test processes wait
// on the lock while the first one generates the keys.
void makeTemplate(const std::string& dir) {
    fs::create_directories(fs::path(dir).parent_path());
    const int lock = ::open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir);
    try {
        // A rebuilt tool may store devices differently: the template follows it.
        const std::string tool = vektest::builtFile("softkey");
        const std::string stamp = std::to_string(fs::last_write_time(tool).time_since_epoch().count());
        const std::string stampFile = dir + "/made-by";
        if (!fs::exists(stampFile) || vektest::readFile(stampFile) != stamp) {
            const std::string work = dir + ".work";
            fs::remove_all(work);
            fs::create_directories(work);
            std::string serials;
            for (const DeviceSpec& d : {kDevices[0], kDevices[1], kDevices[2], kDevices[3]}) {
                run({tool, "--dir", work, "init", d.token, "--pin", d.pin, "--max-retries", kMaxRetries});
                const std::string out = run({tool, "--dir", work, "generate", d.token, d.name, "--pin", d.pin,
                                             "--subject", d.subject, "--alg", d.alg, "--usage", "sign"});
                serials += serialFrom(out) + "\n";
            }
            serials += importLongSerial(tool, work) + "\n";
            vektest::writeFile(work + "/serials", serials);
            vektest::writeFile(work + "/made-by", stamp);
            fs::remove_all(dir);
            fs::rename(work, dir);
        }
    } catch (...) {
        ::close(lock);
        throw;
    }
    ::close(lock);
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of "key=" in a trace line, up to the next blank.
std::string traceField(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

std::vector<std::string> traceLines(const std::string& root, const std::string& event) {
    std::vector<std::string> lines;
    std::istringstream in(vektest::fileExists(root + "/trace.log") ? vektest::readFile(root + "/trace.log") : "");
    for (std::string line; std::getline(in, line);) {
        if (line.find(" event=" + event) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The toolkit logs through the process log manager: its file stays in a
// directory of this test process.
const std::string& logFile() {
    static vektest::TempDir logDir;
    static const std::string path = [] {
        ::setenv("VEK_LOG_FILE", logDir.file("QXLog.txt").c_str(), 0);
        return std::string(std::getenv("VEK_LOG_FILE"));
    }();
    return path;
}

using LiveCount = long (*)();

// The provider stays loaded for the whole test process, so its live-object
// count can be read before, during and after every handle. Loading it first also
// lets the toolkit find it under AddressSanitizer, whose dlopen interceptor
// hides the toolkit's own run path.
LiveCount liveCountFunction() {
    static void* provider = ::dlopen(vektest::builtFile("libVEKCrypto64.so").c_str(), RTLD_NOW);
    static LiveCount count =
        provider ? reinterpret_cast<LiveCount>(::dlsym(provider, "VEKSoftKey_LiveObjectCount")) : nullptr;
    return count;
}

}  // namespace

SoftKeyLab::SoftKeyLab() {
    logFile();
    liveCountFunction();
    makeTemplate(SIGNING_DEVICE_TEMPLATE);
    fs::copy(SIGNING_DEVICE_TEMPLATE, dir_.path(), fs::copy_options::recursive);
    fs::remove(dir_.file("serials"));
    fs::remove(dir_.file("made-by"));
    std::istringstream serials(vektest::readFile(std::string(SIGNING_DEVICE_TEMPLATE) + "/serials"));
    LabCert* certs[] = {&rsaA_, &rsaB_, &sm2_, &chinese_, &longSerial_};
    for (size_t i = 0; i < 5; ++i) {
        std::getline(serials, certs[i]->serial);
        certs[i]->device = kDevices[i].token;
        certs[i]->keyType = kDevices[i].keyType;
        certs[i]->pin = kDevices[i].pin;
    }
    ::setenv("VEK_SOFTKEY_DIR", dir_.path().c_str(), 1);
    cancelDialog();
}

SoftKeyLab::~SoftKeyLab() = default;

std::string SoftKeyLab::keyXml() const {
    // dllname is base64 of "libsoftkey.so", the library name the devices answer for.
    return "<authinfo><liblist>"
           "<lib type=\"SKF\" version=\"1\" dllname=\"bGlic29mdGtleS5zbw==\">"
           "<algid val=\"SHA256\" sm2_hashalg=\"SM3\"/></lib>"
           "</liblist></authinfo>";
}

void SoftKeyLab::answerDialogWith(const LabCert& cert) {
    vektest::writeFile(dir_.file("ui.conf"), "cert=serial:" + cert.serial + "\npin=" + cert.pin + "\n");
}

void SoftKeyLab::cancelDialog() { vektest::writeFile(dir_.file("ui.conf"), "cert=cancel\npin=cancel\n"); }

void SoftKeyLab::injectFault(const std::string& line) {
    vektest::writeFile(dir_.file("ui.conf"), vektest::readFile(dir_.file("ui.conf")) + line + "\n");
}

int SoftKeyLab::dialogsShown() const {
    int shown = 0;
    for (const auto& line : traceLines(dir_.path(), "certdialog")) {
        if (traceField(line, "answer") != "single") ++shown;
    }
    return shown + static_cast<int>(traceLines(dir_.path(), "pindialog").size());
}

FilterTrace SoftKeyLab::lastListingFilters() const {
    const auto lines = traceLines(dir_.path(), "list");
    FilterTrace trace;
    if (lines.empty()) return trace;
    std::istringstream items(traceField(lines.back(), "filters"));
    for (std::string item; std::getline(items, item, ';');) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        trace.emplace_back(std::stoi(item.substr(0, colon)), percentDecoded(item.substr(colon + 1)));
    }
    return trace;
}

size_t SoftKeyLab::logSize() {
    return vektest::fileExists(logFile()) ? vektest::readFile(logFile()).size() : 0;
}

std::string SoftKeyLab::logSince(size_t offset) {
    const std::string text = vektest::fileExists(logFile()) ? vektest::readFile(logFile()) : "";
    return offset < text.size() ? text.substr(offset) : std::string();
}

long SoftKeyLab::liveObjects() const {
    const LiveCount count = liveCountFunction();
    return count ? count() : -1;
}

}  // namespace signtest
