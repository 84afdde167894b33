// The first steps of a newcomer: ./run.sh builds the deliverables and what scripts/demo.sh
// runs, but no test, benchmark or fuzz target (./test.sh builds those); the scripts they
// run pass shellcheck; the autostart entries validate and name the program they start
// in TryExec, so a removed package leaves no failing login item.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSource = VEK_SOURCE_DIR;
const std::string kBuild = VEK_BUILD_DIR;

// Runs command -v through sh; exit status 0 means the tool is found on PATH.
bool haveTool(const std::string& tool) { return vektest::runProcess({"sh", "-c", "command -v " + tool}).exitCode == 0; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every match of the first group of `pattern` in `text`.
std::set<std::string> captures(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

// A failing ninja run records a test failure but its output lines are still returned, so callers
// carry on with whatever it printed.
std::vector<std::string> ninja(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ninja", "-C", kBuild};
    argv.insert(argv.end(), args.begin(), args.end());
    const vektest::ProcessResult result = vektest::runProcess(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return lines(result.output);
}

// The direct inputs of `path` when a phony (grouping) edge makes it, else none.
std::vector<std::string> phonyInputs(const std::string& path) {
    std::vector<std::string> inputs;
    bool phony = false;
    for (const std::string& line : ninja({"-t", "query", path})) {
        // The query output gives "  input: <rule>" and the indented inputs under it, then "
        // outputs:"; only inputs under a phony rule are collected, and the outputs section ends
        // the scan.
        if (line.rfind("  input: ", 0) == 0) {
            phony = line == "  input: phony";
        } else if (line.rfind("  outputs:", 0) == 0) {
            break;
        } else if (phony && line.rfind("    ", 0) == 0) {
            // Drops the indent and any leading '|' characters before the path.
            inputs.push_back(line.substr(line.find_first_not_of(" |")));
        }
    }
    return inputs;
}

// Every file building `target` makes or reads: what `ninja -t inputs` lists, and the
// direct inputs of the phony edges on the way, which it leaves out.
std::set<std::string> builtBy(const std::string& target) {
    const std::vector<std::string> listed = ninja({"-t", "inputs", target});
    std::set<std::string> built(listed.begin(), listed.end());
    std::vector<std::string> groups = {target};
    // Depth-first walk over phony groups; insert().second is true only for a path new to the set,
    // so each path is queried at most once and a cycle cannot loop.
    while (!groups.empty()) {
        const std::string group = groups.back();
        groups.pop_back();
        for (const std::string& input : phonyInputs(group))
            if (built.insert(input).second) groups.push_back(input);
    }
    return built;
}

TEST(RunScript, BuildsWhatTheDemoRunsAndNoTest) {
    if (!vektest::fileExists(kBuild + "/build.ninja")) GTEST_SKIP() << "the build tree is not a Ninja one";
    const std::set<std::string> targets =
        captures(vektest::readFile(kSource + "/run.sh"), "VEK_BUILD_TARGET=([A-Za-z0-9_-]+) ");
    ASSERT_EQ(targets.size(), 1u) << "run.sh names its build target once";
    const std::string target = *targets.begin();

    const std::set<std::string> built = builtBy(target);

    // The programs the demo starts, and the provider the host's toolkit opens at run time.
    std::set<std::string> needed =
        captures(vektest::readFile(kSource + "/scripts/demo.sh"), "\"\\$bin/([A-Za-z0-9_.-]+)\"");
    ASSERT_TRUE(needed.count("DolvClientHost") && needed.count("softkey")) << "the demo's programs were not found";
    // The provider is opened at run time and is not written as "$bin/..." in the script, so it is
    // added by name.
    needed.insert("libVEKCrypto64.so");
    const std::set<std::string> ninjaOutputs = [] {
        std::set<std::string> outputs;
        for (const std::string& line : ninja({"-t", "targets", "all"}))
            outputs.insert(line.substr(0, line.rfind(": ")));
        return outputs;
    }();
    for (const std::string& name : needed) {
        const std::string path = "bin/" + name;
        // A needed file that ninja can make must be among what the target builds; one ninja does
        // not make must already exist in the build tree.
        if (ninjaOutputs.count(path)) {
            EXPECT_TRUE(built.count(path)) << target << " does not build " << path;
        } else {
            EXPECT_TRUE(vektest::fileExists(kBuild + "/" + path)) << path << " is neither built nor configured";
        }
    }

    std::vector<std::string> testCode;
    for (const std::string& input : built) {
        bool stray = false;
        // Inputs may be listed relative to the build or as absolute source paths, so both forms
        // are checked.
        for (const std::string area : {"tests/", "bench/", "fuzz/"})
            stray = stray || input.rfind(area, 0) == 0 || input.rfind(kSource + "/" + area, 0) == 0;
        for (const char* library : {"libgtest", "libgmock", "libbenchmark"})
            stray = stray || input.find(library) != std::string::npos;
        if (stray) testCode.push_back(input);
    }
    EXPECT_TRUE(testCode.empty()) << target << " builds " << testCode.size() << " files of tests, such as "
                                  << testCode.front();
}

class ShellScript : public ::testing::TestWithParam<const char*> {};

TEST_P(ShellScript, PassesShellcheck) {
    if (!haveTool("shellcheck")) GTEST_SKIP() << "shellcheck is not installed";
    const vektest::ProcessResult checked = vektest::runProcess({"shellcheck", kSource + "/" + GetParam()});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

INSTANTIATE_TEST_SUITE_P(FirstRun, ShellScript,
                         ::testing::Values("run.sh", "test.sh", "scripts/build.sh", "scripts/demo.sh",
                                           "scripts/install-deps.sh", "DolvClientHost/dolv-trust-localhost"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names take the file name with every non-alphanumeric character
                             // turned into '_': "scripts/demo.sh" becomes demo_sh,
                             // "dolv-trust-localhost" becomes dolv_trust_localhost.
                             std::string name = std::filesystem::path(info.param).filename().string();
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(AutostartEntries, ValidateAndTryTheProgramTheyStart) {
    if (!haveTool("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    std::vector<std::string> entries;
    for (const auto& item : std::filesystem::directory_iterator(kBuild + "/packaging"))
        if (item.path().extension() == ".desktop") entries.push_back(item.path().string());
    ASSERT_GE(entries.size(), 2u) << "the display recorder's and the trust script's entries";
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        const vektest::ProcessResult validated = vektest::runProcess({"desktop-file-validate", entry});
        EXPECT_EQ(validated.exitCode, 0) << validated.output;
        // An empty output is required as well, since warnings can print even when the validator
        // exits with 0.
        EXPECT_EQ(validated.output, "");
        const std::string text = vektest::readFile(entry);
        // Both patterns need a newline before and after the key, so a key on the first line or on
        // an unterminated last line is not seen. Exec's capture stops at the first space:
        // "Exec=prog --flag" gives prog, which must equal the single TryExec value.
        const std::set<std::string> tried = captures(text, "\nTryExec=([^\n]*)\n");
        const std::set<std::string> run = captures(text, "\nExec=([^ \n]*)[^\n]*\n");
        ASSERT_EQ(tried.size(), 1u);
        EXPECT_EQ(tried, run);
    }
}

}  // namespace
