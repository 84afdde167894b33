// The programs the update loop starts: exactly the fixed environment, standard input
// from /dev/null, no descriptor of ours inherited, output capped; and what dpkg reports.
#include "DpkgQueries.h"
#include "TestSupport.h"
#include "ToolProcess.h"
#include "VekBuildConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(ToolProcess, RunsWithTheFixedEnvironmentOnly) {
    setenv("LD_PRELOAD_NOT_PASSED", "1", 1);
    const ToolResult run = RunTool({"/usr/bin/env"});
    unsetenv("LD_PRELOAD_NOT_PASSED");
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.output, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nDEBIAN_FRONTEND=noninteractive\nLANG=C.UTF-8\n");
}

TEST(ToolProcess, InheritsNoDescriptorAndReadsNothing) {
    // A descriptor left inheritable by mistake must not reach the tool.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    vektest::TempDir dir;
    const int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int status = RunToolToFile({"/bin/sh", "-c", "ls /proc/$$/fd; cat; echo end"}, output);
    close(output);
    close(leaked);
    EXPECT_EQ(status, 0);
    // The shell holds exactly standard input, output and error.
    EXPECT_EQ(vektest::readFile(dir.file("out")), "0\n1\n2\nend\n");
}

TEST(ToolProcess, ExitStatusAndCappedOutput) {
    const ToolResult failed = RunTool({"/bin/sh", "-c", "exit 3"});
    EXPECT_TRUE(failed.ran);
    EXPECT_EQ(failed.exitStatus, 3);
    const ToolResult big = RunTool({"/usr/bin/head", "-c", "300000", "/dev/zero"});
    EXPECT_TRUE(big.ran);
    EXPECT_EQ(big.exitStatus, 0);
    EXPECT_EQ(big.output.size(), kToolOutputLimit);
    EXPECT_FALSE(RunTool({"sh", "-c", "true"}).ran);  // no absolute path: not started
    EXPECT_EQ(RunToolToFile({"/nonexistent/dpkg"}, 1), -1);
}

TEST(DpkgQueries, InstalledVersionOrTheFallback) {
    const std::string dpkgVersion = vektest::runProcess({"dpkg-query", "-W", "-f=${Version}", "dpkg"}).output;
    EXPECT_EQ(InstalledVersion("dpkg", "fallback"), dpkgVersion);
    EXPECT_EQ(InstalledVersion("org.dolv.clienthost-not-here", VEK_CLIENT_VERSION), VEK_CLIENT_VERSION);
}

TEST(DpkgQueries, VersionsCompareAsDpkgDoes) {
    EXPECT_TRUE(IsNewerVersion("3.0.1.49", "3.0.1.48"));
    EXPECT_TRUE(IsNewerVersion("3.0.1.100", "3.0.1.48"));
    EXPECT_FALSE(IsNewerVersion("3.0.1.48", "3.0.1.48"));
    EXPECT_FALSE(IsNewerVersion("3.0.1.48~rc1", "3.0.1.48"));
    // Never handed to dpkg as an option.
    EXPECT_FALSE(IsNewerVersion("--force-all", "3.0.1.48"));
    EXPECT_FALSE(IsNewerVersion("", "3.0.1.48"));
}

}  // namespace
