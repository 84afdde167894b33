// Installing, upgrading, removing and purging the packages with the real dpkg, in a
// sandbox: what stays after removal and purge, the state directories they make, and how
// the maintainer scripts manage the units (through deb-systemd-helper and
// deb-systemd-invoke, against a recording systemctl).
#include "DpkgSandbox.h"
#include "PackageFiles.h"
#include "TestSupport.h"

#include <VekBuildConfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace vektest;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

const std::string kInstallDir = VEK_INSTALL_DIR;
const std::string kStateDir = "/var/lib/" VEK_APP_ID;
const std::string kPackage = VEK_APP_ID;
const std::string kSoftkeyPackage = std::string(VEK_APP_ID) + "-softkey";
const std::string kHost = "org.dolv.clienthost.service";
const std::string kDaemon = "org.dolv.clienthost-update.service";

// The calls that start, stop or restart units, as "<verb> <unit>...", options left out.
std::vector<std::string> serviceActions(const std::vector<std::string>& calls) {
    std::vector<std::string> actions;
    for (const auto& call : calls) {
        std::stringstream in(call);
        std::string word, action;
        while (in >> word)
            if (word[0] != '-') action += (action.empty() ? "" : " ") + word;
        const std::string verb = action.substr(0, action.find(' '));
        if (verb == "start" || verb == "stop" || verb == "restart" || verb == "try-restart") actions.push_back(action);
    }
    return actions;
}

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

    DpkgSandbox sandbox_;
};

}  // namespace

TEST_F(PackageInstall, PurgeLeavesNoFileAndRemoveKeepsOnlyTheConffiles) {
    expectDpkg({"-i", mainPackage(), softkeyPackage()});
    EXPECT_EQ(installedVersion(), std::string("installed|") + VEK_CLIENT_VERSION);
    EXPECT_TRUE(fileExists(kInstallDir + "/libVEKClientTKDll64.so"));
    EXPECT_TRUE(fileExists(kInstallDir + "/libVEKCrypto64.so"));

    // The state directories come with the packages, root's, the private ones private.
    const struct {
        std::string dir;
        mode_t mode;
    } stateDirs[] = {{kStateDir, 0755}, {kStateDir + "/update", 0700}, {kStateDir + "/softkey", 0700}};
    for (const auto& d : stateDirs) {
        struct stat st {};
        ASSERT_EQ(lstat(d.dir.c_str(), &st), 0) << d.dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d.dir;
        EXPECT_EQ(st.st_mode & 07777, d.mode) << d.dir;
        EXPECT_EQ(st.st_uid, 0u) << d.dir;
    }

    // What the programs make at run time, which a purge takes away too.
    std::filesystem::create_directories(kInstallDir + "/tls");
    writeFile(kInstallDir + "/tls/localhost.crt", "certificate");
    writeFile(kInstallDir + "/down.conf", "{\"downurl\":\"http://127.0.0.1:1/u\",\"cycletime\":5}\n");
    writeFile(kStateDir + "/update/dpkg.log", "log");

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
    EXPECT_FALSE(fileExists(kStateDir));
    EXPECT_THAT(serviceActions(sandbox_.systemctlCalls()), IsEmpty()) << "systemd does not run here";
}

// On a machine where the package is installed, a program of the build tree still loads
// the build tree's libraries, and never one from the folder it is started in.
TEST_F(PackageInstall, BuildTreeProgramsLoadTheirOwnLibrariesBesideAnInstallation) {
    expectDpkg({"-i", mainPackage(), softkeyPackage()});
    ASSERT_TRUE(fileExists(kInstallDir + "/libVEKInterface64.so"));
    // A library of the right name, and loadable, in the working directory.
    TempDir cwd;
    std::filesystem::copy_file(builtFile("libVEKSSL64.so"), cwd.file("libjsoncpp.so.25"));
    const ProcessResult trace = runProcess({"sh", "-c", "cd \"$0\" && LD_TRACE_LOADED_OBJECTS=1 exec \"$1\"",
                                            cwd.path(), builtFile("DolvDownClientHost")});
    ASSERT_EQ(trace.exitCode, 0) << trace.output;
    const struct {
        std::string library;
        std::string from;  // the folder it must load from; "" for the system's
    } table[] = {
        {"libVEKInterface64.so", VEK_TEST_BIN_DIR},
        {"libVEKClientTKDll64.so", VEK_TEST_BIN_DIR},
        {"libjsoncpp.so.25", ""},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.library);
        const size_t at = trace.output.find(t.library + " => ");
        ASSERT_NE(at, std::string::npos) << trace.output;
        const size_t start = at + t.library.size() + 4;
        const std::string path = trace.output.substr(start, trace.output.find(' ', start) - start);
        const std::string folder = path.substr(0, path.rfind('/'));
        if (!t.from.empty()) {
            EXPECT_EQ(folder, t.from);
        } else {
            EXPECT_NE(folder, cwd.path());
            EXPECT_NE(folder, kInstallDir);
            EXPECT_NE(folder, VEK_TEST_BIN_DIR);
        }
    }
}

// The installed units are valid for systemd, and confined: systemd's offline rating of
// each stays in its "MEDIUM" band (an unconfined root service rates 9.6, "UNSAFE").
TEST_F(PackageInstall, UnitsAreValidAndConfined) {
    if (runProcess({"sh", "-c", "command -v systemd-analyze"}).exitCode != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    expectDpkg({"-i", mainPackage()});
    const struct {
        std::string unit;
        double highestExposure;
    } table[] = {{kHost, 6.7}, {kDaemon, 6.8}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.unit);
        const std::string file = "/lib/systemd/system/" + t.unit;
        const ProcessResult verify = runProcess({"systemd-analyze", "verify", file});
        EXPECT_EQ(verify.exitCode, 0) << verify.output;
        EXPECT_EQ(verify.output, "");
        const ProcessResult security =
            runProcess({"systemd-analyze", "security", "--offline=true", "--no-pager", file}, {"SYSTEMD_COLORS=0"});
        const std::string mark = "Overall exposure level for " + t.unit + ": ";
        const size_t at = security.output.find(mark);
        ASSERT_NE(at, std::string::npos) << security.output;
        const double exposure = std::strtod(security.output.c_str() + at + mark.size(), nullptr);
        EXPECT_LE(exposure, t.highestExposure) << security.output.substr(at);
    }
}

namespace {

// One step of a unit scenario and what holds after it: the units enabled, and the
// starts, stops and restarts it made.
enum class Step { Install, Upgrade, DisableHost, Remove, Purge };
struct Expected {
    Step step;
    std::set<std::string> enabled;
    std::vector<std::string> actions;
};
struct UnitScenario {
    std::string name;
    bool systemdRuns;
    int servicePolicy;  // policy-rc.d's answer; -1: no policy-rc.d
    std::vector<Expected> steps;
};

const std::string kBoth = kHost + " " + kDaemon;

const UnitScenario kUnitScenarios[] = {
    {"FirstInstallEnablesAndStartsAnUpgradeRestartsWhatRuns",
     true,
     -1,
     {{Step::Install, {kHost, kDaemon}, {"start " + kBoth}},
      {Step::Upgrade, {kHost, kDaemon}, {"try-restart " + kBoth}},
      {Step::Remove, {}, {"stop " + kBoth}},
      {Step::Purge, {}, {}}}},
    {"AnAdministratorsDisableSurvivesUpgradesAndRemoval",
     true,
     -1,
     {{Step::Install, {kHost, kDaemon}, {"start " + kBoth}},
      {Step::DisableHost, {kDaemon}, {}},
      {Step::Upgrade, {kDaemon}, {"try-restart " + kBoth}},
      {Step::Remove, {}, {"stop " + kBoth}},
      // Installed again: the unit kept enabled is enabled and started again; the
      // disabled one stays disabled, restarted only if it ran.
      {Step::Install, {kDaemon}, {"start " + kDaemon, "try-restart " + kHost}},
      {Step::Purge, {}, {"stop " + kBoth}}}},
    {"APolicyRefusalKeepsEveryUnitAsItIs",
     true,
     101,
     {{Step::Install, {kHost, kDaemon}, {}},
      {Step::Upgrade, {kHost, kDaemon}, {}},
      {Step::Remove, {}, {}},
      {Step::Purge, {}, {}}}},
    {"WithoutSystemdTheUnitsAreEnabledAndNothingRuns",
     false,
     -1,
     {{Step::Install, {kHost, kDaemon}, {}},
      {Step::Upgrade, {kHost, kDaemon}, {}},
      {Step::Remove, {}, {}},
      {Step::Purge, {}, {}}}},
};

void PrintTo(const UnitScenario& scenario, std::ostream* out) { *out << scenario.name; }

class PackageUnits : public PackageInstall, public ::testing::WithParamInterface<UnitScenario> {};

}  // namespace

TEST_P(PackageUnits, ManagedAsDebianManagesUnits) {
    const auto files = packageFiles(mainPackage());
    for (const auto& unit : {kHost, kDaemon}) ASSERT_TRUE(files.count("/lib/systemd/system/" + unit)) << unit;
    const UnitScenario& scenario = GetParam();
    sandbox_.setSystemdRunning(scenario.systemdRuns);
    if (scenario.servicePolicy >= 0) sandbox_.setServicePolicy(scenario.servicePolicy);
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Expected& expected = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const size_t before = sandbox_.systemctlCalls().size();
        switch (expected.step) {
            case Step::Install:
            case Step::Upgrade:  // the same version again: dpkg upgrades in place, as the update daemon does
                expectDpkg({"-i", mainPackage()});
                break;
            case Step::DisableHost:
                ASSERT_EQ(sandbox_.systemctl({"disable", kHost}).exitCode, 0);
                break;
            case Step::Remove:
                expectDpkg({"-r", kPackage});
                break;
            case Step::Purge:
                expectDpkg({"-P", kPackage});
                break;
        }
        const auto calls = sandbox_.systemctlCalls();
        EXPECT_EQ(sandbox_.enabledUnits(), expected.enabled);
        EXPECT_EQ(serviceActions(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end())),
                  expected.actions);
    }
    // Purged: no unit file, link or helper state is left.
    EXPECT_THAT(sandbox_.changedFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PackageUnits, ::testing::ValuesIn(kUnitScenarios),
                         [](const ::testing::TestParamInfo<UnitScenario>& info) { return info.param.name; });
