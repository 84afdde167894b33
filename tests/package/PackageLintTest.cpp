// lintian's verdict on both packages, pedantic and with its notes shown: only the tags
// that the fixed installation directory, its run path and the log texts kept as they
// are bring, and the deliberate choices the packages tell lintian about.
#include "PackageFiles.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

using namespace vektest;

namespace {

// "<kind>: <tag>" of each tag lintian gave, and the lines it gave them on.
std::map<std::string, std::vector<std::string>> lintianTags(const std::vector<std::string>& debs) {
    std::vector<std::string> argv = {"lintian",          "--pedantic",          "--display-info",
                                     "--show-overrides", "--tag-display-limit", "0"};
    argv.insert(argv.end(), debs.begin(), debs.end());
    const ProcessResult r = runProcess(argv, {"LANG=C.UTF-8"}, std::chrono::seconds(540));
    std::map<std::string, std::vector<std::string>> tags;
    const std::regex tagLine("^([A-Z]): [^ :]+: ([a-z0-9.+-]+)( .*)?$");
    std::stringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, tagLine)) tags[m[1].str() + ": " + m[2].str()].push_back(line);
    }
    return tags;
}

}  // namespace

TEST(PackageLint, OnlyTheTagsOfTheFixedLayoutAndTheToldChoices) {
    VEK_REQUIRE_PACKAGE();
    if (runProcess({"sh", "-c", "command -v lintian"}).exitCode != 0) GTEST_SKIP() << "lintian is not installed";
    const std::set<std::string> allowed = {
        // The installation directory is /opt/apps/<id>/files/DOLV, fixed for every
        // client, and the programs find each other through the run path naming it.
        "E: dir-or-file-in-opt",
        "E: custom-library-search-path",
        "W: jar-not-in-usr-share",
        // Log texts are kept byte for byte, misspellings included.
        "I: spelling-error-in-binary",
        // The services are systemd units only.
        "I: package-supports-alternative-init-but-no-init.d-script",
        // Told to lintian with their reasons (packaging/lintian/): the private state
        // directories, and the one fortifiable call that is checked when compiled.
        "O: non-standard-dir-perm",
        "O: hardening-no-fortify-functions",
    };
    const auto tags = lintianTags({mainPackage(), softkeyPackage()});
    // lintian looked at the packages: the installation directory is always reported.
    ASSERT_TRUE(tags.count("E: dir-or-file-in-opt")) << "no verdict from lintian";
    for (const auto& [tag, lines] : tags) {
        if (allowed.count(tag)) continue;
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        ADD_FAILURE() << "lintian: " << tag << "\n" << all;
    }
}
