// A program that ends while another of its threads signs exits cleanly: whatever its
// exit-time teardown frees, the signature in flight keeps what it uses until it returns,
// and the calls after it are refused. Twenty runs of signing_exit_while_signing, five
// at once, each bounded; in the sanitizer build a report ends the run with an error.
#include "SoftKeyLab.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace signtest {
namespace {

constexpr int kRuns = 20;
constexpr int kAtOnce = 5;

bool endedCleanly(const vektest::ProcessResult& run) {
    return run.exited && run.exitCode == 0 && run.output.find("Sanitizer") == std::string::npos &&
           run.output.find("runtime error") == std::string::npos;
}

TEST(ExitWhileSigning, EveryRunEndsWithStatusZero) {
    SoftKeyLab lab;
    const LabCert& cert = lab.rsaA();
    const std::vector<std::string> argv = {vektest::builtFile("signing_exit_while_signing"), SoftKeyLab::keyXml(),
                                           cert.serial, cert.pin};
    // The provider beside the program: a sanitizer's dlopen does not search the toolkit's run path.
    const std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + VEK_TEST_BIN_DIR};

    std::vector<vektest::ProcessResult> failed;
    for (int started = 0; started < kRuns; started += kAtOnce) {
        std::vector<std::future<vektest::ProcessResult>> runs;
        for (int i = 0; i < kAtOnce; ++i)
            runs.push_back(std::async(std::launch::async,
                                      [&] { return vektest::runProcess(argv, env, std::chrono::seconds(90)); }));
        for (auto& run : runs) {
            vektest::ProcessResult result = run.get();
            if (!endedCleanly(result)) failed.push_back(std::move(result));
        }
    }
    ASSERT_TRUE(failed.empty()) << failed.size() << " of " << kRuns << " runs failed; the first: exit code "
                                << failed[0].exitCode << ", signal " << failed[0].signal
                                << (failed[0].timedOut ? ", killed at the deadline" : "") << "\n"
                                << failed[0].output;
}

}  // namespace
}  // namespace signtest
