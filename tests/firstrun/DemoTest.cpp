// scripts/demo.sh as ./run.sh runs it, from a checkout made under umask 002: a copy of
// the checkout's scripts in folders open to their group (0775), the build's programs
// beside them, in a private network (ports 10086/10087 of its own) and a private /tmp.
// The demo signs over HTTP and HTTPS, its host logs into the demo's folder and never
// into /tmp/QXLog.txt, and with a terminal the commands it prints for a browser's user
// still work after it ends.
#include "BackgroundProgram.h"
#include "PrivateNetwork.h"
#include "PrivateTmp.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string kBuild = VEK_BUILD_DIR;
const std::string kTrustNickname = "DolvClientHost localhost";

// A checkout as a clone under umask 002 leaves it: every folder 0775. scripts/ holds a
// copy of demo.sh, build/bin links to the programs the demo runs.
class GroupWritableCheckout {
public:
    GroupWritableCheckout() {
        for (const std::string folder : {"", "/scripts", "/build", "/build/bin"}) {
            std::filesystem::create_directories(dir_.path() + folder);
            chmod((dir_.path() + folder).c_str(), 0775);
        }
        std::filesystem::copy_file(VEK_SOURCE_DIR "/scripts/demo.sh", dir_.file("scripts/demo.sh"));
        for (const char* program : {"DolvClientHost", "softkey", "dolv-trust-localhost"})
            std::filesystem::create_symlink(kBuild + "/bin/" + program, dir_.file(std::string("build/bin/") + program));
    }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // The demo as run.sh starts it, under umask 002, with the settings it chooses itself
    // left to it (the test's private ones would hide where it puts them).
    std::vector<std::string> demoCommand() const {
        return {"sh", "-c",
                "cd \"$0\" && umask 002 && exec env -u VEK_LOG_FILE -u VEK_TLS_DIR -u VEK_SOFTKEY_DIR "
                "scripts/demo.sh build",
                path()};
    }

    // What the demo's environment adds to the test's.
    static std::vector<std::string> demoEnvironment() {
#ifdef VEK_TEST_SANITIZED_BUILD
        // A sanitizer's dlopen does not search the toolkit's run path for the provider.
        return {"LD_LIBRARY_PATH=" + kBuild + "/bin"};
#else
        return {};
#endif
    }

private:
    vektest::TempDir dir_;
};

std::vector<std::string> matching(const std::string& pattern) {
    std::vector<std::string> paths;
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) paths.push_back(found.gl_pathv[i]);
    globfree(&found);
    return paths;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool listening(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return connected;
}

// The first child of `pid` (/proc/<pid>/task/<pid>/children); 0 when there is none.
pid_t firstChild(pid_t pid) {
    std::istringstream children(
        vektest::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    pid_t child = 0;
    children >> child;
    return child;
}

// Runs a command line the demo printed as uid 65534 would paste it into a shell.
vektest::ProcessResult runAsNobody(const std::string& commandLine, const std::string& home) {
    return vektest::runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i",
                                "HOME=" + home, "PATH=/usr/bin:/bin", "bash", "-c", commandLine});
}

#define REQUIRE_ROOT_NETWORK_AND_TMP()                                            \
    do {                                                                          \
        if (geteuid() != 0) GTEST_SKIP() << "the host's owner lookup needs root"; \
        VEK_REQUIRE_PRIVATE_NETWORK();                                            \
        VEK_REQUIRE_PRIVATE_TMP();                                                \
    } while (0)

TEST(RunScript, TheDemoSignsFromAGroupWritableCheckoutAndLogsIntoItsOwnFolder) {
    REQUIRE_ROOT_NETWORK_AND_TMP();
    const GroupWritableCheckout checkout;
    const vektest::ProcessResult demo =
        vektest::runProcess(checkout.demoCommand(), checkout.demoEnvironment(), 120s, "/dev/null");
    ASSERT_TRUE(demo.exited) << demo.output;
    EXPECT_EQ(demo.exitCode, 0) << demo.output;
    EXPECT_EQ(count(demo.output, "openssl cms -verify: "), 2u) << demo.output;
    EXPECT_EQ(count(demo.output, ", content matches"), 2u) << demo.output;
    EXPECT_NE(demo.output.find("http: QueryService on http://127.0.0.1:10086/ -> http://127.0.0.1:"), std::string::npos)
        << demo.output;
    EXPECT_NE(demo.output.find("https: QueryService on https://127.0.0.1:10087/ -> https://127.0.0.1:"),
              std::string::npos)
        << demo.output;

    // What umask 002 made of the demo's folder, and the log in it.
    struct stat folder {};
    ASSERT_EQ(stat(checkout.file("build/demo-host").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0775u);
    const std::string log = checkout.file("build/demo-host/QXLog.txt");
    EXPECT_NE(demo.output.find("The host logs to " + log + "."), std::string::npos) << demo.output;
    EXPECT_NE(vektest::readFile(log), "");
    EXPECT_FALSE(vektest::fileExists("/tmp/QXLog.txt"));
    // Without a terminal nothing is lent, and the host's identity folder went with it.
    EXPECT_EQ(matching("/tmp/dolv-demo-*"), std::vector<std::string>{});
    EXPECT_FALSE(listening(10086));
}

TEST(RunScript, WithATerminalTheCommandsTheDemoPrintsWorkAfterItEnds) {
    REQUIRE_ROOT_NETWORK_AND_TMP();
    const GroupWritableCheckout checkout;
    std::string demoLine = "exec";
    for (const std::string& word : checkout.demoCommand()) demoLine += " '" + word + "'";
    // script gives the demo a terminal on its standard input, as a user's shell does; each
    // shell on the way execs the next, so script's child ends up the demo itself.
    std::vector<std::string> env = checkout.demoEnvironment();
    env.push_back("SHELL=/bin/sh");
    vektest::BackgroundProgram demo({"sh", "-c", "exec script -qefc \"$0\" /dev/null </dev/null", demoLine}, env);
    ASSERT_TRUE(demo.started());

    std::string output, trustCommand, removeCommand, cleanCommand;
    bool trustNext = false;
    for (std::string line; cleanCommand.empty() && demo.readLine(line, 120s);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        output += line + "\n";
        const std::string command = line.rfind("  ", 0) == 0 ? line.substr(2) : "";
        if (trustNext) trustCommand = command;
        trustNext = line.rfind("Browsers trust the host's certificate once you run", 0) == 0;
        if (command.size() > 9 && command.compare(command.size() - 9, 9, " --remove") == 0) removeCommand = command;
        if (command.rfind("rm -r ", 0) == 0) cleanCommand = command;
    }
    ASSERT_FALSE(cleanCommand.empty()) << output;
    EXPECT_EQ(count(output, ", content matches"), 2u) << output;
    ASSERT_EQ(trustCommand.rfind("VEK_TLS_DIR=/tmp/dolv-demo-trust.", 0), 0u) << output;
    ASSERT_EQ(removeCommand.rfind("/tmp/dolv-demo-trust.", 0), 0u) << output;

    // Ctrl-C: the demo stops its host and leaves.
    const pid_t shell = firstChild(demo.pid());
    ASSERT_GT(shell, 0);
    ASSERT_EQ(kill(shell, SIGINT), 0);
    const vektest::ProcessResult ended = demo.waitForEnd(30s);
    EXPECT_TRUE(ended.exited) << ended.output;
    EXPECT_FALSE(listening(10086));
    EXPECT_FALSE(listening(10087));
    EXPECT_EQ(matching("/tmp/dolv-demo-host.*"), std::vector<std::string>{}) << "the host's identity stays private";

    // The browser's user, after the demo: trusting, then taking it back.
    const std::string home = "/tmp/nobody-home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    const std::string chromiumDb = "sql:" + home + "/.pki/nssdb";
    const vektest::ProcessResult trusted = runAsNobody(trustCommand, home);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_EQ(vektest::runProcess({"certutil", "-L", "-d", chromiumDb, "-n", kTrustNickname}).exitCode, 0);
    const vektest::ProcessResult removed = runAsNobody(removeCommand, home);
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_NE(vektest::runProcess({"certutil", "-L", "-d", chromiumDb, "-n", kTrustNickname}).exitCode, 0);

    // And the demo's user clears the lent folder as told.
    EXPECT_EQ(vektest::runProcess({"bash", "-c", cleanCommand}).exitCode, 0);
    EXPECT_EQ(matching("/tmp/dolv-demo-*"), std::vector<std::string>{});
}

}  // namespace
