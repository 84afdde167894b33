// Binding of the TLS socket to the secure-channel library, each scenario in a process
// of its own with a stand-in library (or none) on its search path: the codes of a
// missing library, a missing or empty factory, one reference taken and dropped before
// the library goes, results passed on unchanged, and the optional server-name export.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// The probe's output lines with the stand-in of `variant` as the only library it can find.
std::vector<std::string> probeWith(const std::string& variant, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {vektest::builtFile("http_probe")};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = vektest::runProcess(argv, {"LD_LIBRARY_PATH=" + vektest::builtFile("fakessl-" + variant)},
                                            std::chrono::seconds(30));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    return lines(result.output);
}

long count(const std::vector<std::string>& out, const std::string& line) {
    return std::count(out.begin(), out.end(), line);
}

ptrdiff_t position(const std::vector<std::string>& out, const std::string& line) {
    return std::find(out.begin(), out.end(), line) - out.begin();
}

TEST(TlsBinding, MissingLibrary) {
    vektest::TempDir dir;
    for (const char* name : {"http_probe", "libVEKInterface64.so"})
        std::filesystem::copy_file(vektest::builtFile(name), dir.file(name));
    // An empty /opt hides an installed library from the run path.
    for (const auto& [args, expected] :
         {std::pair<std::vector<std::string>, std::vector<std::string>>{
              {"init"}, {"init ffffffffffffffff", "connect 80000003", "destroying", "end"}},
          {{"https", "https://localhost:8443/"}, {"request 80000003", "destroying", "end"}}}) {
        std::vector<std::string> argv = {"unshare",
                                         "-m",
                                         "--propagation",
                                         "private",
                                         "sh",
                                         "-c",
                                         "mount -t tmpfs none /opt && exec \"$0\" \"$@\"",
                                         dir.file("http_probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = vektest::runProcess(argv, {"LD_LIBRARY_PATH="}, std::chrono::seconds(30));
        ASSERT_TRUE(result.exited) << result.output;
        EXPECT_EQ(lines(result.output), expected) << result.output;
    }
}

TEST(TlsBinding, LibraryWithoutFactory) {
    EXPECT_EQ(probeWith("nofactory", {"init"}),
              (std::vector<std::string>{"init 80000001", "connect 80000003", "destroying", "end"}));
}

TEST(TlsBinding, FactoryWithoutObjectKeepsOnlyTheLibrary) {
    EXPECT_EQ(probeWith("nullfactory", {"init"}),
              (std::vector<std::string>{"CreateInstance", "init 80000001", "connect 80000003", "destroying", "unloaded",
                                        "end"}));
}

TEST(TlsBinding, OneReferenceDroppedBeforeTheLibraryGoes) {
    const auto out = probeWith("journal", {"init"});
    EXPECT_EQ(out, (std::vector<std::string>{"CreateInstance", "AddRef 1", "init 0", "Connect 8443", "connect e0000099",
                                             "destroying", "Disconnect", "Release 0", "deleted", "unloaded", "end"}));
}

TEST(TlsBinding, HttpsRequestNamesTheServerAndPassesResultsOn) {
    for (const char* variant : {"journal", "journalnoname"}) {
        const auto out = probeWith(variant, {"https", "https://localhost:8443/p"});
        const bool offersName = std::string(variant) == "journal";
        EXPECT_EQ(count(out, "AddRef 1"), 1) << variant;
        EXPECT_EQ(count(out, "Release 0"), 1) << variant;
        EXPECT_EQ(count(out, "Destroy"), 0) << variant;
        EXPECT_EQ(count(out, "request e0000099"), 1) << variant;
        EXPECT_LT(position(out, "Release 0"), position(out, "unloaded")) << variant;
        EXPECT_LT(position(out, "unloaded"), position(out, "end")) << variant;
        EXPECT_EQ(count(out, "SetServerName localhost"), offersName ? 1 : 0) << variant;
        if (offersName) {
            EXPECT_LT(position(out, "SetServerName localhost"), position(out, "Connect 8443")) << variant;
        }
    }
}

}  // namespace
