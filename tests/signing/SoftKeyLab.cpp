/*
 * Builds a private software-key store for each test from a fixed list of six devices, with five
 * certificates made by the tool and one imported from an openssl certificate, then records each
 * test certificate's device, reported serial, key type and PIN. The constructor also fixes the
 * process log file's location and creates the shared provider before any test runs, and it starts
 * with dialogs cancelled. The query methods read the store directory afterwards: trace events for
 * dialogs, PIN checks, key opens and listings, and each device's state file for retries. A test
 * can take logSize before an action and pass it to logSince afterwards.
 */
#include "SoftKeyLab.h"

#include "SoftKeyProvider.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>

namespace signtest {
namespace {

namespace fs = std::filesystem;

// Three signing certificates on three devices, one whose subject is Chinese and
// one with a long serial number. Few retries, so locking a PIN takes few attempts;
// one device with many, for runs of wrong PINs that must not lock it.
const std::vector<std::string> kFewRetries = {"--max-retries", "3"};

// The long serial: a certificate made outside the tool, with a 30-byte serial number.
void importLongSerial(const vektest::SoftKeyTool& tool) {
    // Both PEM files go into the store directory and are deleted once the import has run, so they
    // are not left beside the devices.
    const std::string key = tool.dir() + "/long.key.pem";
    const std::string cert = tool.dir() + "/long.crt.pem";
    // A nonzero openssl exit becomes a runtime_error carrying openssl's output, which stops the
    // store from being built.
    const vektest::ProcessResult made =
        vektest::runProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                             "-subj", "/CN=Long Serial/O=Dolv Test/C=CN", "-days", "3650", "-set_serial",
                             "0x1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7", "-addext",
                             "keyUsage=critical,digitalSignature,nonRepudiation"});
    if (made.exitCode != 0) throw std::runtime_error("openssl req: " + made.output);
    // The PIN must match tokenE's entry in the device list, and this import is the only
    // certificate tokenE gets.
    tool.run({"import", "tokenE", "longserial", "--cert", cert, "--key", key, "--pin", "99990000"});
    fs::remove(key);
    fs::remove(cert);
}

// Built once per process. The constructor pairs certs[i] with devices[i], so tokenA to tokenF must
// stay in the same order as the constructor's certificate table, with tokenE matched to
// longserial.
const vektest::SoftKeyStoreLayout& devices() {
    static const vektest::SoftKeyStoreLayout layout{
        "signing",
        {{"tokenA", "11112222", kFewRetries},
         {"tokenB", "33334444", kFewRetries},
         {"tokenC", "55556666", kFewRetries},
         {"tokenD", "77778888", kFewRetries},
         {"tokenE", "99990000", kFewRetries},
         {"tokenF", "24682468", {"--max-retries", "255"}}},
        {{"tokenA", "signerA", "rsa2048", "CN=Signer A,O=Dolv Test,C=CN", "sign"},
         {"tokenB", "signerB", "rsa2048", "CN=Signer B,O=Dolv Test,C=CN", "sign"},
         {"tokenC", "signerSm2", "sm2", "CN=Signer SM2,O=Dolv Test,C=CN", "sign"},
         {"tokenD", "zhangsan", "sm2", "CN=张三,O=测试单位,C=CN", "sign"},
         {"tokenF", "signerF", "rsa2048", "CN=Signer F,O=Dolv Test,C=CN", "sign"}},
        importLongSerial};
    return layout;
}

// The toolkit logs through the process log manager: its file stays in a
// directory of this test process.
const std::string& logFile() {
    // The directory object lives until the process exits, so the log file outlives every lab.
    static vektest::TempDir logDir;
    // setenv is called with overwrite 0, so a VEK_LOG_FILE already in the environment wins, and
    // the returned path is whatever the variable holds, possibly outside logDir.
    static const std::string path = [] {
        ::setenv("VEK_LOG_FILE", logDir.file("QXLog.txt").c_str(), 0);
        return std::string(std::getenv("VEK_LOG_FILE"));
    }();
    return path;
}

}  // namespace

SoftKeyLab::SoftKeyLab() : store_(devices()) {
    // This runs before SoftKeyProvider::shared(), so VEK_LOG_FILE is already set when the shared
    // provider is first created.
    logFile();
    vektest::SoftKeyProvider::shared();
    const struct {
        LabCert* cert;
        const char* name;
        const char* keyType;
    } certs[] = {{&rsaA_, "signerA", "RSA"},          {&rsaB_, "signerB", "RSA"},
                 {&sm2_, "signerSm2", "SM2"},         {&chinese_, "zhangsan", "SM2"},
                 {&longSerial_, "longserial", "RSA"}, {&manyRetries_, "signerF", "RSA"}};
    // Pairing is by index: for example, i=4 gives tokenE with "longserial" and i=5 gives tokenF
    // with "signerF", so reordering either list mismatches PINs and serials.
    for (size_t i = 0; i < std::size(certs); ++i) {
        const vektest::SoftKeyDevice& device = devices().devices[i];
        *certs[i].cert = {device.token, store_.serialOf(device.token, certs[i].name), certs[i].keyType, device.pin};
    }
    // Dialogs start out cancelled, so a test has to call answerDialogWith before any dialog picks
    // a certificate.
    cancelDialog();
}

std::string SoftKeyLab::keyXml() {
    // dllname is base64 of "libsoftkey.so", the library name the devices answer for.
    return "<authinfo><liblist>"
           "<lib type=\"SKF\" version=\"1\" dllname=\"bGlic29mdGtleS5zbw==\">"
           "<algid val=\"SHA256\" sm2_hashalg=\"SM3\"/></lib>"
           "</liblist></authinfo>";
}

// Certificate dialogs whose answer is "single" are not counted, but every PIN dialog is. For
// example, three certdialog lines with one "single", plus two pindialog lines, gives 4.
int SoftKeyLab::dialogsShown() const {
    int shown = 0;
    for (const auto& line : vektest::softKeyTraceEvents(dir(), "certdialog")) {
        if (vektest::traceField(line, "answer") != "single") ++shown;
    }
    return shown + static_cast<int>(vektest::softKeyTraceEvents(dir(), "pindialog").size());
}

// The text "user_retries=" is 13 characters long, so atoi reads the digits right after it:
// "user_retries=2" gives 2. The result is -1 when the key is missing.
int SoftKeyLab::retriesLeft(const LabCert& cert) const {
    const std::string state = vektest::readFile(dir() + "/" + cert.device + "/state");
    const size_t at = state.find("user_retries=");
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + 13);
}

int SoftKeyLab::pinChecks(const LabCert& cert, const std::string& result) const {
    int checks = 0;
    for (const auto& line : vektest::softKeyTraceEvents(dir(), "pincheck")) {
        // Each line adds a bool, so only lines where all three fields match count as 1.
        checks += vektest::traceField(line, "device") == cert.device && vektest::traceField(line, "pin") == "user" &&
                  vektest::traceField(line, "result") == result;
    }
    return checks;
}

int SoftKeyLab::keysOpened(const LabCert& cert) const {
    int opened = 0;
    for (const auto& line : vektest::softKeyTraceEvents(dir(), "keyopen"))
        opened += vektest::traceField(line, "file").find("/" + cert.device + "/") != std::string::npos;
    return opened;
}

FilterTrace SoftKeyLab::lastListingFilters() const {
    const auto lines = vektest::softKeyTraceEvents(dir(), "list");
    // Only the newest list event is used, and an empty FilterTrace comes back when no listing was
    // traced.
    return lines.empty() ? FilterTrace() : vektest::traceFilters(lines.back());
}

size_t SoftKeyLab::logSize() { return vektest::fileExists(logFile()) ? vektest::readFile(logFile()).size() : 0; }

std::string SoftKeyLab::logSince(size_t offset) {
    const std::string text = vektest::fileExists(logFile()) ? vektest::readFile(logFile()) : "";
    // An offset at or past the end gives an empty string, including when the log file does not
    // exist yet.
    return offset < text.size() ? text.substr(offset) : std::string();
}

long SoftKeyLab::liveObjects() const { return vektest::SoftKeyProvider::shared().liveObjects(); }

}  // namespace signtest
