// The token and attribute requests end to end, one probe process per request: the
// token service and the attribute service are the stand-ins, the token store is our
// router with the host's store behind it. Every case also reads the log files of all
// processes: the dispatcher's ERROR lines where an exchange failed, token lengths where
// a token arrived, and never a token itself.
#include "BackgroundProgram.h"
#include "PrivateNetwork.h"
#include "TestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vektest::BackgroundProgram;

constexpr uid_t kOtherUid = 4321;
const char kAddress[] = "gw.example:8443";
const char kStored[] = "stored-Tk-5150";  // in the store under kAddress when a case asks
const char kColor[] = "azure-Q7v9";       // the attribute service's value of "color"
const char kTokenServiceRequestHex[] = "307c38303034";

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

std::string probe() { return vektest::builtFile("hostipc_probe"); }

// 1024 token bytes, no NUL among them.
std::string longToken() {
    std::string token(1024, 'x');
    for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<char>('!' + i % 90);
    return token;
}

// Words of a command line (no argument of these cases holds a space).
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

struct ExchangeCase {
    const char* name;
    std::string tokenService;  // token-service arguments; "": none runs
    bool tokenServiceForeign;  // it runs as another user
    bool store;                // our router and token store run
    bool stored;               // kStored was set for kAddress first
    std::string attributes;    // attribute-service arguments; kNone: none runs
    std::string command;       // the probe's request
    std::string output;        // the probe's line
    const char* logged;        // a text the log must hold, or nullptr
    bool error;                // an ERROR line is logged
    int withinSeconds;
    int notBeforeSeconds;
};

// A stand-in service's command line.
std::vector<std::string> standIn(const char* service, const std::string& arguments) {
    std::vector<std::string> argv = {vektest::builtFile("vekservices"), service};
    for (std::string& word : words(arguments)) argv.push_back(word);
    return argv;
}

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

const char kNone[] = "-";
const std::string kGetToken = std::string("get-token ") + kAddress;
const std::string kGetColor = std::string("get-attribute ") + kAddress + " app color";
const std::string kColorAttribute = std::string("--attr color=") + kColor;
const std::string kStoredValue = "value " + hex(kStored);
const char kStoredLength[] = "TOKEN: <14 bytes>";

const ExchangeCase kCases[] = {
    {"service_token", "--token abc", false, true, true, kNone, kGetToken, "value " + hex("abc"), nullptr, false, 5, 0},
    {"notoken_store_empty", "--notoken", false, true, false, kNone, kGetToken, "value ", "TOKEN: <0 bytes>", false, 5,
     0},
    {"notoken_store_holds", "--notoken", false, true, true, kNone, kGetToken, kStoredValue, kStoredLength, false, 5, 0},
    {"notoken_line_end_kept", "--reply-hex " + hex("NOTOKEN\n"), false, true, true, kNone, kGetToken,
     "value " + hex("NOTOKEN\n"), nullptr, false, 5, 0},
    {"token_ends_at_nul", "--reply-hex 61620063", false, true, true, kNone, kGetToken, "value " + hex("ab"), nullptr,
     false, 5, 0},
    {"token_1024_bytes", "--reply-hex " + hex(longToken()), false, true, true, kNone, kGetToken,
     "value " + hex(longToken()), nullptr, false, 5, 0},
    {"no_token_service", "", false, true, true, kNone, kGetToken, kStoredValue, kStoredLength, false, 5, 0},
    {"token_service_closes", "--close", false, true, true, kNone, kGetToken, kStoredValue, kStoredLength, false, 5, 0},
    {"foreign_token_service_not_asked", "--token abc", true, true, true, kNone, kGetToken, kStoredValue, kStoredLength,
     false, 5, 0},
    {"no_store", "", false, false, false, kNone, kGetToken, "value ",
     "PROTOCOL_DOLV_GET_SESSION_TOKEN失败。retcode: <-536805372>", true, 5, 0},
    {"set_with_store_down", "", false, false, false, kNone, std::string("set-token ") + kAddress + " " + kStored,
     "done", "PROTOCOL_DOLV_SET_SESSION_TOKEN失败。retcode: <-536805372>", true, 5, 0},
    {"attribute_present", "", false, false, false, kColorAttribute + " --attr size=7", kGetColor,
     "value " + hex(kColor), "TOKEN: <10 bytes>", false, 5, 0},
    {"attribute_unknown", "", false, false, false, kColorAttribute, kGetColor + "s", "value ", "TOKEN: <0 bytes>",
     false, 5, 0},
    // Fails at the connect, far within the 10-second reply wait (the exchange alone,
    // without a process start, is timed in ServiceExchangeTest).
    {"attribute_service_absent", "", false, false, false, kNone, kGetColor, "value ",
     "PROTOCOL_DOLV_GET_ATTRIBUTE失败。retcode: <-536805372>", true, 5, 0},
    // The token service takes the request and never answers: its 20-second receive
    // timeout passes before the store is asked.
    {"token_service_silent", "--silent", false, true, true, kNone, kGetToken, kStoredValue, kStoredLength, false, 40,
     19},
};

class SessionRequests : public ::testing::TestWithParam<ExchangeCase> {
protected:
    void SetUp() override {
        VEK_REQUIRE_PRIVATE_NETWORK();
        if (geteuid() != 0) GTEST_SKIP() << "the token store's port and another user's service need root";
        vektest::writeFile(dir.file("testPipe"), "");
        env = {"VEK_LOG_FILE=" + dir.file("QXLog.txt"), "VEK_LOG_INI=" + dir.file("absent.ini"),
               "VEK_PIPE_LOG=" + dir.file("pipe.log"), "VEK_PIPE_TRACE_FLAG=" + dir.file("testPipe")};
    }

    std::unique_ptr<BackgroundProgram> start(const std::vector<std::string>& argv, uint16_t port,
                                             uid_t user = BackgroundProgram::kSameUser) {
        auto program = std::make_unique<BackgroundProgram>(argv, env, user);
        EXPECT_EQ(program->waitReady(), port) << argv[0] << " " << argv[1];
        return program;
    }

    // The probe's one output line, and how long it took.
    std::string request(const std::vector<std::string>& command, std::chrono::milliseconds* took = nullptr) {
        std::vector<std::string> argv = {probe()};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto begin = std::chrono::steady_clock::now();
        const vektest::ProcessResult result = vektest::runProcess(argv, env, 60s);
        if (took)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
        std::string line = result.output;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    // Every log and trace file the processes wrote, one after the other.
    std::string allLogs() {
        std::string text;
        DIR* d = opendir(dir.path().c_str());
        if (!d) return text;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') text += vektest::readFile(dir.file(e->d_name));
        closedir(d);
        return text;
    }

    vektest::TempDir dir;
    std::vector<std::string> env;
};

TEST_P(SessionRequests, AnswerAndLogAsTheServicesDecide) {
    const ExchangeCase& c = GetParam();
    std::unique_ptr<BackgroundProgram> store, tokenService, attributeService;
    if (c.store) store = start({probe(), "router"}, 14780);
    if (c.stored) {
        ASSERT_EQ(request({"set-token", kAddress, kStored}), "done");
    }
    if (!c.tokenService.empty()) {
        tokenService = start(standIn("token-service", c.tokenService), 9801,
                             c.tokenServiceForeign ? kOtherUid : BackgroundProgram::kSameUser);
    }
    if (c.attributes != kNone) attributeService = start(standIn("attribute-service", c.attributes), 14781);

    std::chrono::milliseconds took{};
    EXPECT_EQ(request(words(c.command), &took), c.output);
    EXPECT_LT(took, std::chrono::seconds(c.withinSeconds));
    EXPECT_GE(took, std::chrono::seconds(c.notBeforeSeconds));

    if (tokenService) {
        // Ours is asked exactly once; another user's never.
        std::string line;
        if (c.tokenServiceForeign) {
            EXPECT_FALSE(tokenService->readLine(line, 500ms)) << line;
        } else {
            ASSERT_TRUE(tokenService->readLine(line));
            EXPECT_EQ(line, std::string("request ") + kTokenServiceRequestHex);
        }
    }

    // Stop the store so its lines are on disk, then read every process's logs.
    if (store) store->terminate();
    const std::string logs = allLogs();
    if (c.logged) {
        EXPECT_NE(logs.find(c.logged), std::string::npos) << logs;
    }
    const size_t error = logs.find("[ERROR] ");
    if (c.error) {
        ASSERT_NE(error, std::string::npos) << logs;
        const std::string entry = logs.substr(error, logs.find("\r\n\r\n", error) - error);
        EXPECT_NE(entry.find("-InvokeDOLVClient("), std::string::npos) << entry;
        EXPECT_NE(entry.find(c.logged), std::string::npos) << entry;
    } else {
        EXPECT_EQ(error, std::string::npos) << logs;
    }
    for (const std::string& secret : {std::string(kStored), std::string(kColor), longToken()})
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a token or value in the logs";
}

INSTANTIATE_TEST_SUITE_P(StandIns, SessionRequests, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
