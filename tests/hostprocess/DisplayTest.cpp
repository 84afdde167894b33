// The DISPLAY a per-user service runs with: what its user's display recorder wrote,
// ":0" when nothing trustworthy was recorded. The software key's trace shows it.
#include "HostFixture.h"
#include "RunAsUser.h"
#include "SoftKeyStore.h"
#include "SoftKeyTrace.h"

#include <unistd.h>

#include <functional>

namespace hosttest {
namespace {

// Built once and shared by every case: one token holding one rsa2048 signing key whose subject
// contains "Host Signer", the name getcertlist is checked for.
const vektest::SoftKeyStoreLayout& oneSigner() {
    static const vektest::SoftKeyStoreLayout layout{
        "hostprocess",
        {{"tokenH", "11112222"}},
        {{"tokenH", "signerH", "rsa2048", "CN=Host Signer,O=Dolv Test,C=CN", "sign"}}};
    return layout;
}

// The key XML as a JSON string value.
std::string jsonString(const std::string& text) {
    // Escapes only double quotes and backslashes, which is enough for the XML. For example, a"b
    // becomes "a\"b".
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

class Display : public HostFixture {};

TEST_F(Display, TheServiceRunsWithTheDisplayItsUserRecorded) {
    const std::string recorder = vektest::runnableCopy("DisplayRecorder");
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* display;
    } cases[] = {
        {"recorded by the user's recorder",
         [&] {
             // The recorder, run as nobody with DISPLAY=:7, writes that user's display file.
             const auto run = vektest::runAsUser(kNobody, {"DISPLAY=:7"}, recorder);
             ASSERT_EQ(0, run.exitCode) << run.output;
         },
         ":7"},
        {"no display file", [] {}, ":0"},
        {"planted by another user",
         [] {
             // A display file naming :7 but owned by daemon rather than nobody; the host must
             // ignore it and fall back to ":0".
             vektest::writeFile("/tmp/nobody", ":7\n");
             ASSERT_EQ(0, chown("/tmp/nobody", kDaemon, kDaemon));
         },
         ":0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes any file left by the previous case, so each case starts without one.
        unlink("/tmp/nobody");
        c.arrange();
        // A fresh key store and host for each case, so each case reads its own display file.
        vektest::SoftKeyStore store(oneSigner());
        const auto host = startHost();
        const uint16_t port = servicePort(query(kNobody, false));
        ASSERT_NE(0, port);
        const std::string init =
            post(kNobody, port, false,
                 "initialize:{\"strAlgType\": \"\", \"strAuxParam\": " + jsonString(vektest::softKeyXml()) + "}");
        ASSERT_NE(std::string::npos, bodyOf(init).find("1")) << init;
        const std::string list = post(kNobody, port, false, "getcertlist:{}");
        EXPECT_NE(std::string::npos, list.find("Host Signer")) << list;
        // The last "list" event in the key's trace records the DISPLAY the service had when
        // listing certificates.
        const auto listings = vektest::softKeyTraceEvents(store.path(), "list");
        ASSERT_FALSE(listings.empty()) << vektest::softKeyTrace(store.path());
        EXPECT_EQ(c.display, vektest::traceField(listings.back(), "display"));
    }
}

}  // namespace
}  // namespace hosttest
