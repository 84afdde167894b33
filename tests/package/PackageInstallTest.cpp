// Installing and purging the packages with the real dpkg, in a sandbox: what stays
// after removal and purge, and which systemctl calls the maintainer scripts make.
#include "DpkgSandbox.h"
#include "PackageFiles.h"
#include "TestSupport.h"

#include <VekBuildConfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace vektest;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

const std::string kInstallDir = VEK_INSTALL_DIR;
const std::string kPackage = VEK_APP_ID;
const std::string kSoftkeyPackage = std::string(VEK_APP_ID) + "-softkey";

class PackageInstall : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PACKAGE();
        VEK_REQUIRE_DPKG_SANDBOX(sandbox_);
    }

    void expectDpkg(const std::vector<std::string>& args) {
        ProcessResult r = sandbox_.dpkg(args);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << "dpkg failed:\n" << r.output;
    }

    std::string installedVersion() {
        return runProcess({"dpkg-query", "-W", "-f=${db:Status-Status}|${Version}", kPackage}).output;
    }

    // The units the package ships, in the order the maintainer scripts name them.
    std::string units() {
        std::string names;
        const auto files = packageFiles(mainPackage());
        for (const char* unit : {"org.dolv.clienthost.service", "org.dolv.clienthost-update.service"}) {
            if (files.count(std::string("/lib/systemd/system/") + unit))
                names += names.empty() ? unit : std::string(" ") + unit;
        }
        return names;
    }

    DpkgSandbox sandbox_;
};

}  // namespace

TEST_F(PackageInstall, PurgeLeavesNoFileAndRemoveKeepsOnlyTheConffiles) {
    expectDpkg({"-i", mainPackage(), softkeyPackage()});
    EXPECT_EQ(installedVersion(), std::string("installed|") + VEK_CLIENT_VERSION);
    EXPECT_TRUE(fileExists(kInstallDir + "/libVEKClientTKDll64.so"));
    EXPECT_TRUE(fileExists(kInstallDir + "/libVEKCrypto64.so"));

    // What the programs make at run time, which a purge takes away too.
    std::filesystem::create_directories(kInstallDir + "/tls");
    writeFile(kInstallDir + "/tls/localhost.crt", "certificate");
    writeFile(kInstallDir + "/down.conf", "{\"downurl\":\"http://127.0.0.1:1/u\",\"cycletime\":5}\n");
    std::filesystem::create_directories("/var/lib/org.dolv.clienthost/update");
    writeFile("/var/lib/org.dolv.clienthost/update/dpkg.log", "log");

    expectDpkg({"-r", kSoftkeyPackage, kPackage});
    std::vector<std::string> conffiles;
    std::stringstream in(controlMember(mainPackage(), "conffiles"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) conffiles.push_back(line);
    std::vector<std::string> kept = conffiles;
    for (const char* runtime :
         {"/opt/apps/org.dolv.clienthost/files/DOLV/down.conf",
          "/opt/apps/org.dolv.clienthost/files/DOLV/tls/localhost.crt", "/var/lib/org.dolv.clienthost/update/dpkg.log"})
        kept.push_back(runtime);
    auto left = sandbox_.changedFiles();
    // dpkg keeps the removed package's list of conffiles until the purge.
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](const std::string& f) { return f.rfind("/var/lib/dpkg/", 0) == 0; }),
               left.end());
    EXPECT_THAT(left, UnorderedElementsAreArray(kept));

    expectDpkg({"-P", kSoftkeyPackage, kPackage});
    EXPECT_THAT(sandbox_.changedFiles(), IsEmpty());
    EXPECT_FALSE(fileExists("/opt/apps/org.dolv.clienthost"));
    EXPECT_FALSE(fileExists("/var/lib/org.dolv.clienthost"));
    EXPECT_THAT(sandbox_.systemctlCalls(), IsEmpty());
}

TEST_F(PackageInstall, SystemctlOnlyWhileSystemdRuns) {
    const std::string names = units();
    sandbox_.setSystemdRunning(true);
    expectDpkg({"-i", mainPackage()});
    std::stringstream unitNames(names);
    for (std::string unit; unitNames >> unit;)
        EXPECT_TRUE(fileExists("/etc/systemd/system/multi-user.target.wants/" + unit)) << unit << " not enabled";
    // An upgrade in place (what the update daemon does) restarts without stopping first.
    expectDpkg({"-i", mainPackage()});
    expectDpkg({"-P", kPackage});
    if (names.empty()) {
        EXPECT_THAT(sandbox_.systemctlCalls(), IsEmpty());
    } else {
        const std::vector<std::string> configure = {"daemon-reload", "enable " + names, "--no-block restart " + names};
        std::vector<std::string> expected = configure;
        expected.insert(expected.end(), configure.begin(), configure.end());
        expected.push_back("stop " + names);
        EXPECT_EQ(sandbox_.systemctlCalls(), expected);
    }
    // The purge also takes the links "enable" made.
    EXPECT_THAT(sandbox_.changedFiles(), IsEmpty());
}

TEST_F(PackageInstall, NoSystemctlWithoutSystemd) {
    sandbox_.setSystemdRunning(false);
    expectDpkg({"-i", mainPackage()});
    expectDpkg({"-P", kPackage});
    EXPECT_THAT(sandbox_.systemctlCalls(), IsEmpty());
    EXPECT_THAT(sandbox_.changedFiles(), IsEmpty());
}
