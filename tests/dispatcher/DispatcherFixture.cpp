#include "DispatcherFixture.h"

#include "Dispatcher.h"
#include "PortalContent.h"
#include "TestSupport.h"

#include <cstdlib>
#include <memory>

namespace vektest {

namespace {

// Log file, log level and update policy of this program stay in its own directory.
TempDir& privateDir() {
    static TempDir dir;
    return dir;
}

// Runs at static initialization. The overwrite flag 0 keeps any value already in the environment,
// so only unset variables are pointed into the private directory.
const bool kPrivatePaths = [] {
    setenv("VEK_LOG_FILE", privateDir().file("QXLog.txt").c_str(), 0);
    setenv("VEK_LOG_INI", privateDir().file("absent.ini").c_str(), 0);
    setenv("VEK_DOWN_CONF", privateDir().file("down.conf").c_str(), 0);
    return true;
}();

}  // namespace

std::string policyFile() { return std::getenv("VEK_DOWN_CONF"); }

std::string portalReply(const std::string& body, bool* dispatched, const char* origin) {
    // Seeded non-null so that the NULL check below shows getPortalContent stored NULL itself.
    char* out = reinterpret_cast<char*>(1);
    const int n = getPortalContent(body.c_str(), &out, origin);
    std::unique_ptr<char, decltype(&std::free)> block(out, &std::free);
    if (dispatched) *dispatched = block != nullptr;
    if (!block) {
        EXPECT_EQ(n, 0);
        return std::string();
    }
    EXPECT_GE(n, 19);
    return std::string(block.get(), static_cast<size_t>(n));
}

Json::Value portalValue(const std::string& body, const char* origin) {
    const std::string reply = portalReply(body, nullptr, origin);
    Json::Value root;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(reply, root)) << reply;
    EXPECT_TRUE(root.isObject() && root.size() == 1 && root.isMember("value")) << reply;
    return root["value"];
}

void DispatcherTest::SetUp() {
    fake().reset();
    failOnMisuse();
    ASSERT_EQ(g_npVekObject, nullptr) << "an earlier case left a handle";
}

void DispatcherTest::TearDown() {
    // Resetting first clears scripts a case left behind, such as a refused finalize, so the
    // finalize below can succeed.
    fake().reset();
    if (g_npVekObject) portalValue("finalize:");
    EXPECT_EQ(g_npVekObject, nullptr);
    fake().reset();
}

void DispatcherTest::failOnMisuse() {
    fake().setViolationHandler([](const std::string& what) { ADD_FAILURE() << "toolkit misuse: " << what; });
}

void DispatcherTest::initialize(const char* origin) {
    // Counting handles before and after requires exactly one new handle, and it must be the one
    // the dispatcher now holds.
    const size_t before = fake().createdHandles().size();
    ASSERT_EQ(portalValue(R"(initialize:{"strAlgType":"RSA","strAuxParam":"<KeyList/>"})", origin), Json::Value(1));
    ASSERT_EQ(fake().createdHandles().size(), before + 1);
    ASSERT_EQ(g_npVekObject, fake().createdHandles().back());
}

}  // namespace vektest
