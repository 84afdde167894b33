// A per-user service keeps no copy of the PINs a page sends: after three signatures by
// serial number and PIN, a PIN change and its undoing, and a preset PIN that signs,
// the handle's end ("finalize", or an "initialize" that replaces it) leaves neither PIN
// anywhere in the service's memory, narrow or wide, over HTTP and over TLS. The scan
// finds the preset PIN the handle keeps until then, so it finds what is there. The
// host's processes are not dumpable: no core, and no process of their user, reads
// their memory.
#include "HostFixture.h"
#include "MemoryMaps.h"
#include "SignatureCheck.h"
#include "SoftKeyStore.h"

#include <json/json.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {
namespace {

// Distinctive enough that no other bytes of a process match them by chance; a string
// holds the first inside itself and the second, the software key's longest, in a block
// of the heap.
const char kPin[] = "Qv7#Wz3!Kp";
const char kNewPin[] = "Jx8$Rm2%Tb5^Yh1&";
const std::string kText = "pay 10 EUR to the gas company";

const vektest::SoftKeyStoreLayout& pinSigner() {
    static const vektest::SoftKeyStoreLayout layout{
        "pin-copies", {{"tokenP", kPin}}, {{"tokenP", "signerP", "rsa2048", "CN=Pin Signer,O=Dolv Test,C=CN", "sign"}}};
    return layout;
}

std::vector<unsigned char> narrowBytes(const std::string& text) { return {text.begin(), text.end()}; }

// The text as the toolkit holds it in a wide string: UTF-32, one wchar_t per character.
std::vector<unsigned char> wideBytes(const std::string& text) {
    const std::wstring wide(text.begin(), text.end());
    const auto* bytes = reinterpret_cast<const unsigned char*>(wide.data());
    return {bytes, bytes + wide.size() * sizeof(wchar_t)};
}

struct PinForm {
    std::string name;
    std::vector<unsigned char> bytes;
};

std::vector<PinForm> pinForms() {
    std::vector<PinForm> forms;
    for (const std::string pin : {kPin, kNewPin}) {
        forms.push_back({pin + " narrow", narrowBytes(pin)});
        forms.push_back({pin + " wide", wideBytes(pin)});
    }
    return forms;
}

// A line per hit, for the failure message: where it lies and what surrounds it.
std::string describe(const std::vector<vektest::MemoryHit>& hits) {
    std::ostringstream text;
    for (const vektest::MemoryHit& hit : hits)
        text << std::hex << hit.address << " in " << hit.mapping.start << "-" << hit.mapping.end << " "
             << (hit.mapping.name.empty() ? "[anonymous]" : hit.mapping.name) << ": " << hit.around << "\n";
    return text.str();
}

std::string command(const std::string& name, const Json::Value& params) {
    return name + ":" + Json::writeString(Json::StreamWriterBuilder(), params);
}

// The "Uid:" line's real uid in /proc/PID/status; -1 when it cannot be read.
long realUid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

struct HandleEnd {
    const char* name;
    bool tls;
    bool replaced;  // by a second "initialize", else by "finalize"
};

void PrintTo(const HandleEnd& c, std::ostream* os) { *os << c.name; }

const HandleEnd kHandleEnds[] = {
    {"HttpFinalize", false, false},
    {"TlsFinalize", true, false},
    {"HttpInitializeAgain", false, true},
    {"TlsInitializeAgain", true, true},
};

class PinCopies : public HostFixture, public ::testing::WithParamInterface<HandleEnd> {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        store_ = std::make_unique<vektest::SoftKeyStore>(pinSigner());
        serial_ = store_->serialOf("tokenP", "signerP");
    }

    bool tls() const { return GetParam().tls; }

    Json::Value run(const std::string& name, const Json::Value& params = Json::Value(Json::objectValue)) {
        return replyValue(post(kNobody, port_, tls(), command(name, params)));
    }

    Json::Value initialize() {
        Json::Value params;
        params["strAlgType"] = "";
        params["strAuxParam"] = vektest::softKeyXml();
        return run("initialize", params);
    }

    // The user's service, its toolkit handle made; false when it does not answer.
    bool openService() {
        port_ = servicePort(query(kNobody, tls()));
        return port_ != 0 && initialize() == 1;
    }

    void endHandle() {
        if (GetParam().replaced)
            EXPECT_EQ(initialize(), 1);
        else
            EXPECT_EQ(run("finalize"), 0);
    }

    void signWithPin(const std::string& text) {
        Json::Value params;
        params["bstrSN"] = serial_;
        params["bstrPIN"] = kPin;
        params["bstrOrg"] = vektest::toBase64(vektest::bytesOf(text));
        const Json::Value reply = run("p1signwithpin", params);
        Json::Value result;
        ASSERT_TRUE(Json::Reader().parse(reply.asString(), result)) << reply;
        ASSERT_EQ(result["result"], 0) << reply;
        cert_ = result["cert"].asString();
        EXPECT_TRUE(vektest::verifyP1(cert_, vektest::bytesOf(text), vektest::fromBase64(result["signdata"].asString()),
                                      "SHA1"));
    }

    Json::Value changePin(const std::string& current, const std::string& next) {
        Json::Value params;
        params["strCertSn"] = serial_;
        params["lPinCodeType"] = 2;
        params["strCurPinCode"] = current;
        params["strNewPinCode"] = next;
        return run("changepincode", params);
    }

    void signWithPresetPin() {
        Json::Value cert;
        cert["serialnum"] = serial_;
        ASSERT_EQ(run("setcert", cert), 0);
        Json::Value pin;
        pin["pincode"] = kPin;
        ASSERT_EQ(run("setpincode", pin), 0);
        Json::Value signing;
        signing["strValue"] = kText;
        signing["isDetach"] = false;
        signing["isIncludeCert"] = true;
        const Json::Value p7 = run("p7signstrex", signing);
        ASSERT_TRUE(p7.isString()) << p7;
        const auto content = vektest::verifyP7(vektest::fromBase64(p7.asString()), cert_, nullptr);
        ASSERT_TRUE(content.has_value()) << p7;
        EXPECT_EQ(*content, vektest::bytesOf(kText));
    }

    std::unique_ptr<vektest::SoftKeyStore> store_;
    std::string serial_;
    std::string cert_;  // base64, as the signatures by serial number name it
    uint16_t port_ = 0;
};

TEST_P(PinCopies, TheHandlesEndLeavesNoCopyOfAPinInTheService) {
    const auto host = startHost();
    ASSERT_TRUE(openService()) << host->output();
    const pid_t service = listeningChild(host->pid(), port_);
    ASSERT_GT(service, 0);

    for (int i = 0; i < 3; ++i) signWithPin(kText + " #" + std::to_string(i));
    EXPECT_EQ(changePin(kPin, kNewPin), 0);
    EXPECT_EQ(changePin(kNewPin, kPin), 0);
    signWithPresetPin();

    const std::vector<vektest::MemoryHit> kept = vektest::findInProcess(service, wideBytes(kPin));
    EXPECT_FALSE(kept.empty()) << "the handle keeps its preset PIN until it ends: the scan must see it";

    endHandle();
    for (const PinForm& form : pinForms()) {
        const std::vector<vektest::MemoryHit> hits = vektest::findInProcess(service, form.bytes);
        EXPECT_TRUE(hits.empty()) << hits.size() << " copies of " << form.name << ":\n" << describe(hits);
    }
}

INSTANTIATE_TEST_SUITE_P(HttpAndTls, PinCopies, ::testing::ValuesIn(kHandleEnds),
                         [](const ::testing::TestParamInfo<HandleEnd>& info) { return info.param.name; });

class NotDumpable : public HostFixture {};

// A host run by an ordinary user: the main process and both of the user's services are
// not dumpable, which the kernel shows by handing their /proc files (but for the
// directory itself) to root.
TEST_F(NotDumpable, TheMainProcessAndTheServicesOfAUsersHost) {
    ASSERT_EQ(0, chown(tlsDir().c_str(), kNobody, kNobody));
    const auto host = startHost(kNobody);
    std::vector<pid_t> processes{host->pid()};
    for (const bool tls : {false, true}) {
        const uint16_t port = servicePort(query(kNobody, tls));
        ASSERT_NE(0, port) << host->output();
        processes.push_back(listeningChild(host->pid(), port));
    }
    for (const pid_t pid : processes) {
        SCOPED_TRACE("process " + std::to_string(pid));
        EXPECT_EQ(static_cast<long>(kNobody), realUid(pid));
        struct stat status {};
        ASSERT_EQ(0, stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status));
        EXPECT_EQ(0u, status.st_uid) << "a dumpable process's /proc files belong to its user";
    }
}

}  // namespace
}  // namespace hosttest
