// A real browser page signs through the host: Chromium, run headless as uid 65534,
// loads a page that asks the public listeners for its service, opens the software
// key, lists its certificate and signs, over HTTP and then HTTPS; openssl verifies
// what came back. Once before the user trusts the host's certificate (HTTPS fails in
// the page's fetch) and once after. And two sites' pages at once: what one set up
// signs for no page of the other.
#include "ChildAsUser.h"
#include "HostUnderTest.h"
#include "PageServer.h"
#include "PrivateNetwork.h"
#include "PrivateTmp.h"
#include "RunAsUser.h"
#include "SignatureCheck.h"
#include "SoftKeyStore.h"
#include "SoftKeyTrace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using Results = std::map<std::string, std::string>;

constexpr uid_t kNobody = 65534;
const char kPin[] = "11112222";
const std::string kTlsDir = "/tmp/host-tls";
const std::string kHome = "/tmp/nobody-home";

// Skips where the browser cannot run, but fails in CI, which must run it.
#define REQUIRE_FOR_BROWSER(condition, why)                       \
    do {                                                          \
        if (!(condition)) {                                       \
            const char* ci = std::getenv("CI");                   \
            if (ci && std::string(ci) == "true") FAIL() << (why); \
            GTEST_SKIP() << (why);                                \
        }                                                         \
    } while (0)

const vektest::SoftKeyStoreLayout& browserSigner() {
    static const vektest::SoftKeyStoreLayout layout{
        "browser",
        {{"tokenW", kPin}},
        {{"tokenW", "signerW", "rsa2048", "CN=Browser Signer,O=Dolv Test,C=CN", "sign"}}};
    return layout;
}

// A directory owned by nobody.
void nobodyDir(const std::string& path) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    ASSERT_EQ(0, chown(path.c_str(), kNobody, kNobody));
}

// A site's files: the page and the script the test pages share.
std::map<std::string, std::string> site(const std::string& page) {
    const std::string dir = VEK_SOURCE_DIR "/tests/browser/";
    return {{"/", vektest::readFile(dir + page)}, {"/host-page.js", vektest::readFile(dir + "host-page.js")}};
}

// Chromium as nobody on the page (its address with `query`), in a process group of its
// own; killed with all its processes once the page reported "done" (60 s at most).
Results browse(browsertest::PageServer& page, const std::string& profile, const std::string& query = "") {
    page.clear();
    nobodyDir(profile);
    const pid_t browser = fork();
    if (browser == 0) {
        setpgid(0, 0);
        setenv("HOME", kHome.c_str(), 1);
        if (!vektest::switchToUser(kNobody)) _exit(126);
        vektest::execOrExit({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                             "--no-first-run", "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--user-data-dir=" + profile, page.url() + query});
    }
    setpgid(browser, browser);
    EXPECT_TRUE(page.waitFor("done", 60s)) << "the page did not finish";
    kill(-browser, SIGKILL);
    waitpid(browser, nullptr, 0);
    return page.results();
}

std::string field(const Results& results, const std::string& name) {
    const auto found = results.find(name);
    return found == results.end() ? std::string() : found->second;
}

// `openssl cms -verify` of a base64 PKCS#7 with the signing certificate as the only
// anchor; true when it passes and the signed content is `text`.
bool opensslVerifies(const std::string& signature, const std::string& signCert, const std::string& text) {
    const std::string dir = "/tmp/verify";
    mkdir(dir.c_str(), 0700);
    const auto der = vektest::fromBase64(signature);
    vektest::writeFile(dir + "/sig.der", std::string(der.begin(), der.end()));
    const auto cert = vektest::fromBase64(signCert);
    vektest::writeFile(dir + "/cert.der", std::string(cert.begin(), cert.end()));
    const auto pem =
        vektest::runProcess({"openssl", "x509", "-inform", "DER", "-in", dir + "/cert.der", "-out", dir + "/cert.pem"});
    const auto verify =
        vektest::runProcess({"openssl", "cms", "-verify", "-inform", "DER", "-in", dir + "/sig.der", "-binary",
                             "-CAfile", dir + "/cert.pem", "-purpose", "any", "-out", dir + "/content.txt"});
    return pem.exitCode == 0 && verify.exitCode == 0 && vektest::readFile(dir + "/content.txt") == text;
}

void expectSigned(const Results& results, const std::string& half, const std::string& expectedList) {
    SCOPED_TRACE(half);
    EXPECT_EQ("", field(results, half + ".error"));
    EXPECT_EQ("1", field(results, half + ".initialize"));
    EXPECT_EQ(expectedList, field(results, half + ".certlist"));
    EXPECT_TRUE(opensslVerifies(field(results, half + ".signature"), field(results, half + ".signcert"),
                                field(results, "text")));
}

// The host as nobody's browser finds it: the software key's one certificate answers
// its dialogs, and nobody's display is recorded.
class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_FOR_BROWSER(geteuid() == 0, "the browser test runs as root");
        REQUIRE_FOR_BROWSER(vektest::runProcess({"chromium", "--version"}).exitCode == 0, "chromium is not installed");
        VEK_REQUIRE_PRIVATE_NETWORK();
        VEK_REQUIRE_PRIVATE_TMP();

        store_ = std::make_unique<vektest::SoftKeyStore>(browserSigner());
        serial_ = store_->serialOf("tokenW", "signerW");
        store_->answerWith(serial_, kPin);
        ASSERT_EQ(0, mkdir(kTlsDir.c_str(), 0755));
        host_ = std::make_unique<vektest::HostUnderTest>(std::vector<std::string>{"VEK_TLS_DIR=" + kTlsDir});
        ASSERT_TRUE(host_->waitListening()) << host_->output();

        nobodyDir(kHome);
        const auto recorded = vektest::runAsUser(kNobody, {"DISPLAY=:7"}, vektest::runnableCopy("DisplayRecorder"));
        ASSERT_EQ(0, recorded.exitCode) << recorded.output;
    }

    const vektest::SoftKeyStore& store() const { return *store_; }
    const std::string& signerSerial() const { return serial_; }

private:
    std::unique_ptr<vektest::SoftKeyStore> store_;
    std::string serial_;
    std::unique_ptr<vektest::HostUnderTest> host_;
};

TEST_F(Browser, APageSignsThroughTheHostOverHttpAndHttps) {
    REQUIRE_FOR_BROWSER(vektest::runProcess({"certutil", "-H"}).exited, "certutil is not installed");
    const std::string& serial = signerSerial();

    browsertest::PageServer page(site("sign.html"));
    const Results untrusted = browse(page, "/tmp/profile-before");
    const std::string list = field(untrusted, "http.certlist");
    // "<subject DN> <serial>" of the one certificate.
    EXPECT_NE(std::string::npos, list.find("Browser Signer")) << list;
    EXPECT_EQ(list.size() - serial.size() - 1, list.rfind(" " + serial)) << list;
    expectSigned(untrusted, "http", list);
    EXPECT_EQ(0u, field(untrusted, "http.service").rfind("http://127.0.0.1:", 0));
    EXPECT_NE("", field(untrusted, "https.error")) << "an untrusted certificate fails the fetch";
    EXPECT_EQ("", field(untrusted, "https.service"));

    const auto trusted = vektest::runAsUser(kNobody, {"HOME=" + kHome, "VEK_TLS_DIR=" + kTlsDir, "PATH=/usr/bin:/bin"},
                                            vektest::runnableCopy("dolv-trust-localhost"));
    ASSERT_EQ(0, trusted.exitCode) << trusted.output;

    const Results after = browse(page, "/tmp/profile-after");
    expectSigned(after, "http", list);
    expectSigned(after, "https", list);
    EXPECT_EQ(field(untrusted, "http.service"), field(after, "http.service")) << "the service lives on";
    EXPECT_EQ(0u, field(after, "https.service").rfind("https://127.0.0.1:", 0));

    const auto listings = vektest::softKeyTraceEvents(store().path(), "list");
    ASSERT_FALSE(listings.empty());
    for (const auto& listing : listings) EXPECT_EQ(":7", vektest::traceField(listing, "display")) << listing;
}

// The bank's page opens a session with its certificate and PIN and shows a page of
// another site in a frame; that page asks the service to sign its own text and for the
// certificates and gets what a page without a session gets. The bank's page then signs.
TEST_F(Browser, WhatOneSitesPageSetSignsForNoOtherSite) {
    browsertest::PageServer other(site("other-site.html"), "127.0.0.2");
    browsertest::PageServer bank(site("bank.html"));
    const Results banked =
        browse(bank, "/tmp/profile-sites", "?serial=" + signerSerial() + "&pin=" + kPin + "&other=" + other.url());
    const Results tried = other.results();

    EXPECT_EQ("", field(banked, "bank.error"));
    EXPECT_EQ("1", field(banked, "bank.initialize"));
    EXPECT_EQ("0", field(banked, "bank.setcert"));
    EXPECT_EQ("0", field(banked, "bank.setpincode"));

    EXPECT_EQ("", field(tried, "other.error"));
    EXPECT_EQ("1", field(tried, "done")) << "the other site's page did not finish";
    const std::map<std::string, std::string> noSession = {
        {"other.signature", ""}, {"other.signcert", ""}, {"other.certlist", "-1"}};
    for (const auto& [name, reply] : noSession) {
        ASSERT_EQ(1u, tried.count(name)) << name << " was not reported";
        EXPECT_EQ(reply, tried.at(name)) << name;
    }

    const std::string signCert = field(banked, "bank.signcert");
    EXPECT_EQ(signerSerial(), vektest::describeCert(signCert).serialHex);
    EXPECT_TRUE(opensslVerifies(field(banked, "bank.signature"), signCert, field(banked, "text")));
}

}  // namespace
