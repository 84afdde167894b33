// The installed update daemon updates the installed package: the real dpkg in the
// sandbox, a release key made by sign-release, the update service on a loopback port
// over TLS, a repacked newer package with one more file and its signature; also once the
// service, whose package first never ended, is mended.
#include "BackgroundProgram.h"
#include "DpkgSandbox.h"
#include "HttpTestServer.h"
#include "PackageFiles.h"
#include "PrivateNetwork.h"
#include "TestPki.h"
#include "TestSupport.h"

#include <VekBuildConfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>

using namespace vektest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kInstallDir = VEK_INSTALL_DIR;
const std::string kUpdateDir = "/var/lib/" VEK_APP_ID "/update";
const std::string kNewVersion = "3.0.1.49";
const std::string kMarker = kInstallDir + "/update-marker";
const std::string kLogFile = "/tmp/QXLog.txt";

std::string httpResponse(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ResponseScript serve(const std::string& body, const std::string& status = "200 OK") {
    ResponseScript script;
    script.segments.push_back({httpResponse(body, status)});
    return script;
}

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class DaemonUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PACKAGE();
        if (!packageFiles(mainPackage()).count(kInstallDir + "/DolvDownClientHost"))
            GTEST_SKIP() << "DolvDownClientHost is not built in this tree";
        VEK_REQUIRE_DPKG_SANDBOX(sandbox_);
        VEK_REQUIRE_PRIVATE_NETWORK();
        work_.emplace();  // in the sandbox's /tmp, which goes with it
        ASSERT_TRUE(run({"/usr/bin/dpkg", "-i", mainPackage()}));
        ASSERT_EQ(installedVersion(), VEK_CLIENT_VERSION);

        // The release key, the update service's CA and the policy at their installed places.
        ASSERT_TRUE(run({std::string(VEK_SOURCE_DIR) + "/scripts/sign-release", "keygen", work_->file("key")}));
        std::filesystem::copy_file(work_->file("key/release-signing.pub.pem"), kInstallDir + "/update-signing-key.pem");
        chmod((kInstallDir + "/update-signing-key.pem").c_str(), 0644);
        CertProfile caProfile;
        caProfile.subject = "CN=Update test CA";
        caProfile.isCa = true;
        ca_ = makeSelfSigned(caProfile);
        CertProfile serverProfile;
        serverProfile.subject = "CN=localhost";
        serverProfile.dnsNames = {"localhost"};
        serverIdentity_ = makeIssued(serverProfile, ca_);
        writeFile(kInstallDir + "/update-ca.pem", certPem(ca_.cert.get()));

        repackNewer();
    }

    bool run(const std::vector<std::string>& argv) {
        ProcessResult r = runProcess(argv, sandbox_.environment(), std::chrono::seconds(120));
        if (!(r.exited && r.exitCode == 0)) ADD_FAILURE() << argv[0] << " failed:\n" << r.output;
        return r.exited && r.exitCode == 0;
    }

    std::string installedVersion() { return runProcess({"dpkg-query", "-W", "-f=${Version}", VEK_APP_ID}).output; }

    // The built package as version 3.0.1.49 with one more file, signed with the release key.
    void repackNewer() {
        const std::string tree = work_->file("tree");
        ASSERT_TRUE(run({"dpkg-deb", "-R", mainPackage(), tree}));
        const std::string control = tree + "/DEBIAN/control";
        writeFile(control,
                  std::regex_replace(readFile(control), std::regex("\nVersion: [^\n]*"), "\nVersion: " + kNewVersion));
        writeFile(tree + kMarker, "3.0.1.49\n");
        newName_ = std::string(VEK_APP_ID) + "_" + kNewVersion + "_" + debArchitecture() + ".deb";
        newPackage_ = work_->file(newName_);
        ASSERT_TRUE(run({"dpkg-deb", "--root-owner-group", "-b", tree, newPackage_}));
        ASSERT_TRUE(run({std::string(VEK_SOURCE_DIR) + "/scripts/sign-release", "sign",
                         work_->file("key/release-signing.key"), newPackage_}));
        const std::string digest = runProcess({"md5sum", newPackage_}).output.substr(0, 32);
        reply_ = "{\"packageName\":\"" + newName_ + "\",\"md5\":\"" + digest + "\",\"isUpgrade\":\"true\"}";
    }

    // Serves the reply, the package (or, with `endless`, a package whose chunks never end)
    // and (when `withSignature`) its signature, writes the policy and starts the installed
    // daemon with a 4 MiB package limit.
    void startUpdate(bool withSignature, bool endless = false) {
        server_ = std::make_unique<HttpTestServer>(serve("", "404 Not Found"), &serverIdentity_);
        server_->route("/update", serve(reply_));
        if (endless) {
            ResponseScript chunks;
            chunks.segments = {
                {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
                {"10000\r\n" + std::string(64 * 1024, 'e') + "\r\n", std::chrono::milliseconds(0), size_t(1) << 20}};
            server_->route("/update/" + newName_, chunks);
        } else {
            servePackage();
        }
        server_->route("/update/" + newName_ + ".sig",
                       withSignature ? serve(readFile(newPackage_ + ".sig")) : serve("", "404 Not Found"));
        writeFile(kInstallDir + "/down.conf", "{\"downurl\":\"https://localhost:" + std::to_string(server_->port()) +
                                                  "/update\",\"cycletime\":5}\n");
        std::vector<std::string> environment = sandbox_.environment();
        environment.push_back("VEK_UPDATE_MAX_MIB=4");
        daemon_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{kInstallDir + "/DolvDownClientHost"},
                                                      environment);
        ASSERT_TRUE(daemon_->started());
    }

    void servePackage() { server_->route("/update/" + newName_, serve(readFile(newPackage_))); }

    std::vector<std::string> updateDirFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(kUpdateDir, ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    DpkgSandbox sandbox_;
    std::optional<TempDir> work_;
    TestIdentity ca_;
    TestIdentity serverIdentity_;
    std::string newName_, newPackage_, reply_;
    std::unique_ptr<HttpTestServer> server_;
    std::unique_ptr<BackgroundProgram> daemon_;
};

}  // namespace

TEST_F(DaemonUpdate, InstallsSignedNewerPackageOnceTheServiceIsMended) {
    startUpdate(true, true);
    // The first pass's download stops at the limit and puts the next try off by 10 s.
    ASSERT_TRUE(waitFor([&] { return occurrences(readFile(kLogFile), "update failed , next try in [10s]") > 0; },
                        std::chrono::seconds(30)))
        << readFile(kLogFile);
    EXPECT_THAT(readFile(kLogFile), HasSubstr("download failed , do not update [over the size limit]"));
    EXPECT_TRUE(updateDirFiles().empty());
    servePackage();
    EXPECT_TRUE(
        waitFor([&] { return occurrences(readFile(kLogFile), "End to update ... ") > 0; }, std::chrono::seconds(60)))
        << readFile(kLogFile);
    EXPECT_EQ(occurrences(readFile(kLogFile), "download failed"), 1);
    EXPECT_EQ(installedVersion(), kNewVersion);
    EXPECT_TRUE(fileExists(kMarker));
    EXPECT_THAT(readFile(kLogFile), HasSubstr("dpkg exit status [0]"));
    EXPECT_THAT(updateDirFiles(), ElementsAre("dpkg.log"));
    // The daemon was started by hand, not by systemd: it survives its package's upgrade.
    daemon_->terminate();
}

TEST_F(DaemonUpdate, WithoutSignatureNothingInstalls) {
    startUpdate(false);
    // Two downloads, each refused: the first at once, the second after twice the period.
    EXPECT_TRUE(waitFor([&] { return occurrences(readFile(kLogFile), "signature is error , do not update") >= 2; },
                        std::chrono::seconds(60)))
        << readFile(kLogFile);
    EXPECT_THAT(readFile(kLogFile), HasSubstr("update failed , next try in [20s]"));
    EXPECT_EQ(installedVersion(), VEK_CLIENT_VERSION);
    EXPECT_FALSE(fileExists(kMarker));
    EXPECT_THAT(readFile(kLogFile), ::testing::Not(HasSubstr("Begin to update")));
    EXPECT_TRUE(updateDirFiles().empty());
    daemon_->terminate();
}
