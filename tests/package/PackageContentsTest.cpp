// The built packages as files: control fields, what they hold, the units, autostart
// entries and conffiles, and the run paths of what they hold.
#include "PackageFiles.h"
#include "TestSupport.h"

#include <VekBuildConfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

using namespace vektest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kInstallDir = VEK_INSTALL_DIR;
const std::string kUnitDir = "/lib/systemd/system/";
const std::string kAutostartDir = "/etc/xdg/autostart/";

// Each deliverable with the file it is built from; one of a component still to land
// in this tree is not expected.
struct Deliverable {
    // The path the package content is installed under, relative to the installation directory.
    std::string name;
    // Absolute path of the same file in the build or source tree, used as the byte-for-byte
    // reference.
    std::string built;
};

std::vector<Deliverable> builtDeliverables() {
    std::vector<Deliverable> all;
    // Deliverables absent from the build are dropped below; the test that uses this list names
    // separately the ones that must exist.
    for (const char* name : {"libVEKInterface64.so", "libVEKClientTKDll64.so", "libVEKSSL64.so", "DolvClientHost",
                             "DolvDownClientHost", "libDolvClientJNI.so", "DolvClientJNI.jar", "libVEKClientTK.so",
                             "libDolvClient.so", "DisplayRecorder", "dolv-trust-localhost"}) {
        all.push_back({name, builtFile(name)});
    }
    // A header is taken from the source tree, not the build tree, since it is shipped unchanged.
    all.push_back({"DolvClient.h", std::string(VEK_SOURCE_DIR) + "/DolvClient/DolvClient.h"});
    std::vector<Deliverable> built;
    for (const auto& d : all)
        if (fileExists(d.built)) built.push_back(d);
    return built;
}

// Reads the whole file and compares its first four bytes with the ELF magic; a file shorter than
// four bytes never matches.
bool isElf(const std::string& path) {
    return readFile(path).compare(0, 4,
                                  "\x7f"
                                  "ELF") == 0;
}

class PackageContents : public ::testing::Test {
protected:
    void SetUp() override {
        VEK_REQUIRE_PACKAGE();
        // Every TEST_F of this fixture gets the main package unpacked afresh into its own
        // temporary directory plus the package's file list.
        ASSERT_TRUE(unpack(mainPackage(), root_.path()));
        files_ = packageFiles(mainPackage());
    }
    // Maps an installed path such as "/opt/.../x" to its copy in the unpacked tree; callers pass
    // paths that begin with "/".
    std::string unpacked(const std::string& path) const { return root_.path() + path; }

    TempDir root_;
    std::set<std::string> files_;
};

}  // namespace

TEST(PackageFields, NameVersionArchitectureAndDependencies) {
    VEK_REQUIRE_PACKAGE();
    const std::string deb = mainPackage();
    EXPECT_EQ(controlField(deb, "Package"), VEK_APP_ID);
    EXPECT_EQ(controlField(deb, "Version"), VEK_CLIENT_VERSION);
    EXPECT_EQ(controlField(deb, "Architecture"), debArchitecture());
    const std::string depends = controlField(deb, "Depends");
    // From dpkg-shlibdeps: OpenSSL (libcrypto, libssl) and jsoncpp of the host and the daemon.
    EXPECT_THAT(depends, HasSubstr("libssl3"));
    EXPECT_THAT(depends, HasSubstr("libjsoncpp25"));
    EXPECT_THAT(depends, HasSubstr("libc6"));
    // The installation directory is private: nothing of ours is looked up as a package.
    EXPECT_THAT(depends, Not(HasSubstr("VEK")));
    EXPECT_EQ(controlField(deb, "Recommends"), "libnss3-tools");

    const std::string softkey = softkeyPackage();
    ASSERT_TRUE(fileExists(softkey));
    EXPECT_EQ(controlField(softkey, "Package"), std::string(VEK_APP_ID) + "-softkey");
    EXPECT_EQ(controlField(softkey, "Version"), VEK_CLIENT_VERSION);
    // The softkey package must pin the main package at exactly the same version.
    EXPECT_THAT(controlField(softkey, "Depends"),
                HasSubstr(std::string(VEK_APP_ID) + " (= " + VEK_CLIENT_VERSION + ")"));
}

// apt show and apt search give each package's own summary (the Description's first
// line) and extended description, never the other package's.
TEST(PackageFields, EachPackageDescribesItself) {
    VEK_REQUIRE_PACKAGE();
    struct Described {
        std::string deb;
        std::string names;  // what its description must name
    };
    const std::vector<Described> packages = {{mainPackage(), "signing service"}, {softkeyPackage(), "Software key"}};
    std::vector<std::string> summaries;
    std::vector<std::string> extended;
    for (const Described& p : packages) {
        const std::string description = controlField(p.deb, "Description");
        SCOPED_TRACE(description);
        // Control-file descriptions put the summary on the first line; with no newline there is no
        // extended description, and the test stops for that package.
        const size_t lineEnd = description.find('\n');
        ASSERT_NE(lineEnd, std::string::npos) << "a summary and an extended description";
        summaries.push_back(description.substr(0, lineEnd));
        extended.push_back(description.substr(lineEnd + 1));
        EXPECT_THAT(summaries.back(), HasSubstr(p.names));
    }
    EXPECT_NE(summaries[0], summaries[1]);
    EXPECT_NE(extended[0], extended[1]);
    // Indexing with 1 - i pairs the two packages crosswise: i = 0 checks the softkey text for the
    // main summary, i = 1 the reverse; it assumes exactly two packages.
    for (size_t i = 0; i < packages.size(); ++i)
        EXPECT_THAT(extended[1 - i], Not(HasSubstr(summaries[i]))) << "one package's summary in the other's text";
}

TEST_F(PackageContents, HoldsEveryBuiltDeliverableAsBuilt) {
    const auto built = builtDeliverables();
    // Those of every tree.
    for (const char* name : {"libVEKInterface64.so", "libVEKClientTKDll64.so", "libVEKSSL64.so", "libDolvClientJNI.so",
                             "DolvClientJNI.jar", "libVEKClientTK.so", "DisplayRecorder"}) {
        EXPECT_TRUE(std::any_of(built.begin(), built.end(), [&](const Deliverable& d) { return d.name == name; }))
            << name << " is not built";
    }
    for (const auto& d : built) {
        SCOPED_TRACE(d.name);
        const std::string path = kInstallDir + "/" + d.name;
        EXPECT_THAT(files_, Contains(path));
        // Non-ELF deliverables such as the jar and the header must ship identical to their build
        // file.
        if (!isElf(d.built)) {
            EXPECT_TRUE(readFile(unpacked(path)) == readFile(d.built)) << path << " differs from " << d.built;
            continue;
        }
        // A program or library is packed stripped, with the installed run path: what
        // it loads is the build's, byte for byte, but for the run path.
        EXPECT_FALSE(hasSymbolTable(unpacked(path))) << path << " is not stripped";
        std::string expected = loadedImage(d.built);
        // The trailing NUL makes the search match the whole run path string, not a prefix of some
        // longer string.
        const std::string builtPath = buildRunPath() + std::string(1, '\0');
        const size_t at = expected.find(builtPath);
        if (at != std::string::npos) {
            std::string installed = installedRunPath();
            // Padding with NULs to the build entry's length keeps every later offset unchanged;
            // e.g. a build entry of 20 characters plus NUL and a 12-character installed one gives
            // the installed text followed by nine NULs.
            installed.resize(builtPath.size(), '\0');
            expected.replace(at, builtPath.size(), installed);
        }
        EXPECT_TRUE(loadedImage(unpacked(path)) == expected) << path << " loads other bytes than " << d.built;
    }
}

TEST_F(PackageContents, DocumentsTheTermsAndTheChangesOfEachPackage) {
    for (const std::string& deb : {mainPackage(), softkeyPackage()}) {
        const std::string name = controlField(deb, "Package");
        SCOPED_TRACE(name);
        TempDir root;
        ASSERT_TRUE(unpack(deb, root.path()));
        const std::string doc = root.path() + "/usr/share/doc/" + name;
        EXPECT_THAT(readFile(doc + "/copyright"), HasSubstr("All rights reserved"));
        // The newest entry is this version's.
        const std::string changelog = runProcess({"gzip", "-dc", doc + "/changelog.gz"}).output;
        // rfind at position 0 is a prefix test: the decompressed changelog must begin with
        // "<package> (<version>) ".
        EXPECT_EQ(changelog.rfind(std::string(VEK_APP_ID) + " (" + VEK_CLIENT_VERSION + ") ", 0), 0u) << changelog;
    }
    // The units' documentation is there.
    EXPECT_THAT(files_, Contains("/usr/share/doc/" VEK_APP_ID "/README.Debian"));
}

TEST_F(PackageContents, SoftwareKeyOnlyInItsOwnPackage) {
    const auto softkey = packageFiles(softkeyPackage());
    for (const char* name : {"libVEKCrypto64.so", "softkey"}) {
        const std::string path = kInstallDir + "/" + name;
        EXPECT_THAT(files_, Not(Contains(path)));
        EXPECT_THAT(softkey, Contains(path));
    }
    // Exactly two files under the installation directory: the softkey package installs nothing
    // there beyond the library and the tool.
    EXPECT_EQ(std::count_if(softkey.begin(), softkey.end(),
                            [](const std::string& f) { return f.rfind(kInstallDir + "/", 0) == 0; }),
              2);
}

TEST_F(PackageContents, StateDirectoriesShipWithTheirModes) {
    // The update daemon refuses a download directory that group or others may use; the
    // software key's devices are root's alone.
    const std::string state = "/var/lib/" VEK_APP_ID;
    const struct {
        std::string deb;
        std::map<std::string, std::string> dirs;
    } table[] = {
        {mainPackage(), {{state, "drwxr-xr-x"}, {state + "/update", "drwx------"}}},
        {softkeyPackage(), {{state, "drwxr-xr-x"}, {state + "/softkey", "drwx------"}}},
    };
    for (const auto& t : table) {
        const auto dirs = packageDirectories(t.deb);
        for (const auto& [dir, mode] : t.dirs) {
            ASSERT_TRUE(dirs.count(dir)) << dir << " is not in " << t.deb;
            // Expected values are the mode string followed by owner and group, e.g. "drwx------
            // root/root".
            EXPECT_EQ(dirs.at(dir), mode + " root/root") << dir;
        }
    }
}

TEST_F(PackageContents, UnitsAndAutostartEntriesStartInstalledPrograms) {
    struct Expected {
        std::string file;
        std::string program;
        std::vector<std::string> lines;
    };
    const std::vector<Expected> table = {
        {kUnitDir + "org.dolv.clienthost.service",
         "DolvClientHost",
         {"User=root", "Environment=LANG=C.UTF-8", "KillMode=control-group", "Restart=on-failure", "RestartSec=2",
          "LimitNOFILE=65536", "NoNewPrivileges=yes", "ProtectSystem=full",
          "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK", "SystemCallArchitectures=native",
          "Documentation=file:/usr/share/doc/" VEK_APP_ID "/README.Debian", "WantedBy=multi-user.target"}},
        {kUnitDir + "org.dolv.clienthost-update.service",
         "DolvDownClientHost",
         {"User=root", "Restart=always", "Environment=LANG=C.UTF-8", "KillMode=process", "LimitNOFILE=65536",
          "NoNewPrivileges=yes", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK",
          "SystemCallArchitectures=native", "Documentation=file:/usr/share/doc/" VEK_APP_ID "/README.Debian",
          "WantedBy=multi-user.target"}},
        {kAutostartDir + "org.dolv.clienthost-displayrecorder.desktop",
         "DisplayRecorder",
         {"[Desktop Entry]", "Type=Application"}},
        {kAutostartDir + "org.dolv.clienthost-trust-localhost.desktop",
         "dolv-trust-localhost",
         {"[Desktop Entry]", "Type=Application"}},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.file);
        const std::string program = kInstallDir + "/" + e.program;
        // A unit or entry ships exactly when its program does.
        ASSERT_EQ(files_.count(e.file), files_.count(program));
        if (!files_.count(program)) continue;
        const std::string text = readFile(unpacked(e.file));
        // systemd units use ExecStart, desktop entries use Exec; the kind is chosen by the
        // directory the file sits in.
        const std::string exec = e.file.rfind(kUnitDir, 0) == 0 ? "ExecStart=" : "Exec=";
        // The surrounding newlines require the line to hold exactly the path, so added arguments
        // or a different path fail.
        EXPECT_THAT(text, HasSubstr("\n" + exec + program + "\n"));
        for (const auto& line : e.lines) EXPECT_THAT(text, HasSubstr(line + "\n"));
        struct stat st {};
        ASSERT_EQ(stat(unpacked(program).c_str(), &st), 0);
        // Checks only the execute bit for others, which lets any user's session start the
        // autostart programs.
        EXPECT_TRUE(st.st_mode & S_IXOTH) << program << " is not executable";
    }
    // Unlike the other entries, the display recorder's entry must always be shipped, since
    // DisplayRecorder is a required deliverable.
    EXPECT_THAT(files_, Contains(kAutostartDir + "org.dolv.clienthost-displayrecorder.desktop"));
}

TEST_F(PackageContents, ConffilesAreTheAutostartEntries) {
    std::set<std::string> expected;
    for (const auto& f : files_)
        if (f.rfind("/etc/", 0) == 0) expected.insert(f);
    // Guards against passing with both sets empty.
    ASSERT_FALSE(expected.empty());
    std::set<std::string> conffiles;
    std::stringstream in(controlMember(mainPackage(), "conffiles"));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) conffiles.insert(line);
    EXPECT_EQ(conffiles, expected);
    // Together with the equality above, every file under /etc is a conffile and every conffile is
    // an autostart entry.
    for (const auto& f : conffiles) EXPECT_EQ(f.rfind(kAutostartDir, 0), 0u) << f;
}

TEST_F(PackageContents, ProgramsFindTheirLibrariesInTheInstallationDirectory) {
    TempDir softkeyRoot;
    ASSERT_TRUE(unpack(softkeyPackage(), softkeyRoot.path()));
    size_t checked = 0;
    for (const std::string& root : {root_.path(), softkeyRoot.path()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root + kInstallDir)) {
            if (!entry.is_regular_file() || !isElf(entry.path().string())) continue;
            SCOPED_TRACE(entry.path().string());
            ++checked;
            const DynamicSection section = dynamicSection(entry.path().string());
            // DisplayRecorder is the only ELF file exempt from the shared run path; it must depend
            // on libc alone.
            if (entry.path().filename() == "DisplayRecorder") {
                // libc alone, no run path.
                EXPECT_TRUE(section.runpath.empty());
                EXPECT_EQ(section.needed, std::vector<std::string>{"libc.so.6"});
                continue;
            }
            // The installation directory first, then the program's own: byte for byte.
            EXPECT_EQ(section.runpathText, installedRunPath());
        }
    }
    // A floor on ELF files seen, so an unpack that finds almost nothing fails instead of passing
    // with few checks.
    EXPECT_GE(checked, 10u);
}

TEST(BuildTreeRunPath, ProgramsOfTheBuildTreeLookOnlyBesideThemselves) {
    // However it was padded to make room for the installed run path, a build tree's
    // program or library names one folder, its own: never the installation directory,
    // never an empty entry (which would search the working directory).
    for (const std::string& name :
         {std::string("DolvClientHost"), std::string("DolvDownClientHost"), std::string("libVEKClientTKDll64.so"),
          std::string("libVEKCrypto64.so"), std::string("softkey"), std::string("package_tests")}) {
        SCOPED_TRACE(name);
        const std::string file = builtFile(name);
        ASSERT_TRUE(fileExists(file));
        const DynamicSection section = dynamicSection(file);
        EXPECT_EQ(section.runpathText, buildRunPath());
        ASSERT_EQ(section.runpath.size(), 1u);
        // The only entry without its trailing slashes must be as long as "$ORIGIN", e.g.
        // "$ORIGIN////" gives 6 + 1 = 7; an extra directory or an empty entry fails the size check
        // above.
        EXPECT_EQ(section.runpath[0].find_last_not_of('/') + 1, std::string("$ORIGIN").size()) << section.runpathText;
    }
}

TEST_F(PackageContents, DaemonLinksWhatItNeedsAtLoadTime) {
    const std::string daemon = kInstallDir + "/DolvDownClientHost";
    // The daemon is optional in some trees, so its absence skips rather than fails.
    if (!files_.count(daemon)) GTEST_SKIP() << "DolvDownClientHost is not built in this tree";
    const DynamicSection section = dynamicSection(unpacked(daemon));
    EXPECT_EQ(section.runpathText, installedRunPath());
    // Every one of these must be a direct load-time dependency of the packaged daemon.
    for (const char* library : {"libVEKInterface64.so", "libVEKClientTKDll64.so", "libjsoncpp.so.25", "libcrypto.so.3"})
        EXPECT_THAT(section.needed, Contains(library));
    // The secure channel is loaded at run time, never at load time.
    EXPECT_THAT(section.needed, Not(Contains("libVEKSSL64.so")));
}

TEST_F(PackageContents, UpdateKeyShipsOnlyWhenConfigured) {
    const std::string key = kInstallDir + "/update-signing-key.pem";
    const std::string configured = VEK_TEST_UPDATE_PUBLIC_KEY;
    // An empty setting means no key is configured, and then none may ship; otherwise the shipped
    // key must equal the configured file byte for byte.
    if (configured.empty()) {
        EXPECT_THAT(files_, Not(Contains(key)));
        return;
    }
    ASSERT_THAT(files_, Contains(key));
    EXPECT_EQ(readFile(unpacked(key)), readFile(configured));
}
