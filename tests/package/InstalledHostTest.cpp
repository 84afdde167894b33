// The installed packages as an administrator and a page meet them: both installed with
// dpkg in the sandbox, a device made with the installed softkey in its default store
// (no folder made by hand), and a page's signing round trip through the installed host
// over HTTP and HTTPS, the host running with no new privileges as its unit has it.
// curl is the page's fetch; OpenSSL verifies every signature.
#include "DpkgSandbox.h"
#include "HostUnderTest.h"
#include "PackageFiles.h"
#include "PrivateNetwork.h"
#include "SignatureCheck.h"
#include "SoftKeyStore.h"
#include "TestSupport.h"

#include <VekBuildConfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <sstream>

using namespace vektest;
using ::testing::HasSubstr;

namespace {

const std::string kInstallDir = VEK_INSTALL_DIR;
const std::string kStore = "/var/lib/" VEK_APP_ID "/softkey";
const std::string kCertificate = kInstallDir + "/tls/localhost.crt";
const std::string kPin = "20481024";
const std::string kText = "Pay 100 EUR to Dolv Test, 经办人签名";

// What systemd gives the installed programs: PATH and LANG, nothing else.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

class InstalledHost : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PACKAGE();
        VEK_REQUIRE_DPKG_SANDBOX(sandbox_);
        VEK_REQUIRE_PRIVATE_NETWORK();
        const ProcessResult installed = sandbox_.dpkg({"-i", mainPackage(), softkeyPackage()});
        ASSERT_TRUE(installed.exited && installed.exitCode == 0) << installed.output;
    }

    // The installed softkey with `args`, as `prefix` (a user switch) runs it.
    ProcessResult softkey(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> command = {kInstallDir + "/softkey"};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<std::string> argv = prefix;
        for (const auto& word : cleanEnvironment(command)) argv.push_back(word);
        return runProcess(argv);
    }

    // A page's POST of `body` to `url` (TLS trusting only the host's certificate): the
    // reply's body.
    std::string fetch(const std::string& url, const std::string& body) {
        const ProcessResult r = runProcess({"curl", "-sS", "--max-time", "20", "--cacert", kCertificate, "-H",
                                            "Content-Type: text/plain;charset=UTF-8", "--data-binary", body, url});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << "curl " << url << ": " << r.output;
        return r.output;
    }

    // The "value" of the service's reply to the command `name` with `params`.
    Json::Value command(const std::string& service, const std::string& name, const Json::Value& params) {
        const std::string reply = fetch(service, name + ":" + compact(params));
        Json::Value root;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors) || !root.isObject()) {
            ADD_FAILURE() << name << ": the reply is no JSON object: " << reply;
            return Json::nullValue;
        }
        return root["value"];
    }

    // A page's signing session through the public listener `listener`: find the
    // user's service, open the software key, choose the certificate of `serial` with
    // its PIN, and sign a text as PKCS#7 with the certificate in it.
    void signThrough(const std::string& listener, const std::string& serial) {
        SCOPED_TRACE(listener);
        const std::string service = fetch(listener, "QueryService");
        ASSERT_EQ(service.rfind(listener.substr(0, listener.find(':') + 1) + "//127.0.0.1:", 0), 0u) << service;

        Json::Value initialize;
        initialize["strAlgType"] = "RSA";
        initialize["strAuxParam"] = softKeyXml();
        ASSERT_EQ(command(service, "initialize", initialize), 1);
        const Json::Value list = command(service, "getcertlist", Json::objectValue);
        EXPECT_THAT(list.asString(), HasSubstr(serial));
        Json::Value cert;
        cert["serialnum"] = serial;
        ASSERT_EQ(command(service, "setcert", cert), 0);
        Json::Value pin;
        pin["pincode"] = kPin;
        ASSERT_EQ(command(service, "setpincode", pin), 0);
        Json::Value signing;
        signing["strValue"] = kText;
        signing["isDetach"] = false;
        signing["isIncludeCert"] = true;
        const Json::Value signature = command(service, "p7signstrex", signing);
        ASSERT_TRUE(signature.isString()) << signature;

        const std::string certBase64 = command(service, "getsigncert", Json::objectValue).asString();
        EXPECT_EQ(describeCert(certBase64).serialHex, serial);
        const auto content = verifyP7(fromBase64(signature.asString()), certBase64, nullptr);
        ASSERT_TRUE(content.has_value()) << "the signature does not verify";
        EXPECT_EQ(std::string(content->begin(), content->end()), kText);
        command(service, "finalize", Json::objectValue);
    }

    DpkgSandbox sandbox_;
};

}  // namespace

TEST_F(InstalledHost, MakesADeviceWithTheInstalledToolAndSignsOverHttpAndHttps) {
    // The software key's store comes with its package: the installed tool makes a
    // device in it as it stands.
    const ProcessResult init = softkey({"init", "demo", "--pin", kPin, "--label", "Package test key"});
    ASSERT_EQ(init.exitCode, 0) << init.output;
    EXPECT_THAT(init.output, HasSubstr("created in " + kStore));
    const ProcessResult generated =
        softkey({"generate", "demo", "signer", "--pin", kPin, "--subject", "CN=Package Signer,O=Dolv Test,C=CN"});
    ASSERT_EQ(generated.exitCode, 0) << generated.output;
    ASSERT_EQ(generated.output.rfind("serial=", 0), 0u) << generated.output;
    const std::string serial = generated.output.substr(7, generated.output.find_first_of("\r\n") - 7);

    // Another user may not write there, and is told why.
    const ProcessResult refused =
        softkey({"init", "mine", "--pin", kPin}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("cannot write in " + kStore + ": Permission denied"));
    // Nor read it: the listing says so instead of showing a store without devices.
    const ProcessResult unlisted = softkey({"list"}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(unlisted.exitCode, 1) << unlisted.output;
    EXPECT_THAT(unlisted.output, HasSubstr("cannot read the store root " + kStore + ": Permission denied"));

    // The installed host, as its unit runs it but for systemd itself: a clean
    // environment and no new privileges.
    HostUnderTest host(HostCommand{cleanEnvironment({"setpriv", "--no-new-privs", kInstallDir + "/DolvClientHost"})});
    ASSERT_TRUE(host.waitListening()) << host.output();
    EXPECT_THAT(readFile("/proc/" + std::to_string(host.pid()) + "/status"), HasSubstr("NoNewPrivs:\t1"));
    ASSERT_TRUE(fileExists(kCertificate)) << host.output();

    signThrough("http://127.0.0.1:10086/", serial);
    signThrough("https://127.0.0.1:10087/", serial);
}
