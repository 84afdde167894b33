/*
 * Sets up each test in a fixed order: the toolkit log goes to a private temporary file, the shared
 * software-key provider is loaded, then the harness loads and starts the plug-in. Pages are made
 * on demand by page() and newPage() and recorded, so closePages can release every scriptable
 * object and destroy every instance before TearDown shuts the plug-in down and checks for leftover
 * objects and memalloc blocks. number and text wrap the harness's invoke and check the answer's
 * script type. SoftKeyPluginTest adds a per-test store built from one fixed layout, records the
 * signer's serial and sets the dialogs to answer with the right PIN, so open() can follow.
 */
#include "PluginFixture.h"

#include "SoftKeyProvider.h"
#include "TestSupport.h"

#include <cstdlib>

namespace nptest {
namespace {

// One RSA signing certificate on one device; few retries, so the count shows quickly.
const vektest::SoftKeyStoreLayout& layout() {
    // Function-local static: the layout is built once and shared by every test, while each SetUp
    // builds its own store from it. With 3 retries, one wrong PIN leaves 2 chances and a second
    // leaves 1.
    static const vektest::SoftKeyStoreLayout devices{
        "npapi",
        {{"tokenA", "11112222", {"--max-retries", "3"}}},
        {{"tokenA", "signer", "rsa2048", "CN=Plugin Signer,O=Dolv Test,C=CN", "sign"}}};
    return devices;
}

// The toolkit logs through the process log manager: its file stays in this test's directory.
void privateLogFile() {
    // Static, so the directory lives until the process exits; every test shares it, and setenv
    // (overwrite = 1) always points the variable at a path that still exists.
    static vektest::TempDir logDir;
    ::setenv("VEK_LOG_FILE", logDir.file("QXLog.txt").c_str(), 1);
}

}  // namespace

// Keeps only the low 32 bits, then reinterprets them as signed; for example, 0xFFFFFFFF becomes
// -1, and higher bits of a 64-bit unsigned long are dropped.
int32_t scriptCode(unsigned long code) { return static_cast<int32_t>(static_cast<uint32_t>(code)); }

void PluginTest::SetUp() {
    privateLogFile();
    // Loaded before the toolkit asks for it: under AddressSanitizer the toolkit's own run
    // path is not searched, and the live-object count stays readable across handles.
    vektest::SoftKeyProvider::shared();
    std::string why;
    // An ASSERT here only returns from SetUp; SoftKeyPluginTest::SetUp checks HasFatalFailure so
    // it does not build a store after a failed load.
    ASSERT_TRUE(browser_.load(&why)) << why;
    ASSERT_EQ(browser_.initialize(), 0);
}

void PluginTest::closePages() {
    // References are released before their instances are destroyed. Both lists are then cleared,
    // so a second call, from TearDown after a test already closed its pages, does nothing.
    for (void* object : objects_) browser_.releaseObject(object);
    for (auto& instance : instances_) EXPECT_EQ(browser_.destroyInstance(*instance), 0);
    objects_.clear();
    instances_.clear();
}

void PluginTest::TearDown() {
    closePages();
    EXPECT_EQ(browser_.liveObjects(), 0u) << "scriptable objects outlive their pages";
    // Shutdown must come after every page is gone; only then can the block counts be expected to
    // settle.
    EXPECT_EQ(browser_.shutdown(), 0);
    EXPECT_EQ(browser_.liveBlocks(), 0u) << "memalloc blocks left over";
    // Each memalloc allocation must belong to a text result that has characters; an empty text
    // comes as NULL and allocates nothing.
    EXPECT_EQ(browser_.allocations(), browser_.textsWithCharacters()) << "memalloc blocks that no text result holds";
}

void* PluginTest::newPage() {
    // Held through unique_ptr so an Instance keeps its address when the vector grows, since the
    // harness works on it by reference.
    instances_.push_back(std::make_unique<Instance>());
    EXPECT_EQ(browser_.newInstance(*instances_.back()), 0);
    void* object = browser_.scriptableObject(*instances_.back());
    EXPECT_NE(object, nullptr);
    objects_.push_back(object);
    return object;
}

// Later newPage calls never change which object this returns.
void* PluginTest::page() { return objects_.empty() ? newPage() : objects_.front(); }

int32_t PluginTest::number(const std::string& method, const std::vector<ScriptArg>& args) {
    return numberOn(page(), method, args);
}

int32_t PluginTest::numberOn(void* object, const std::string& method, const std::vector<ScriptArg>& args) {
    const ScriptResult result = browser_.invoke(object, method, args);
    EXPECT_TRUE(result.returned) << method;
    // EXPECT rather than ASSERT, so the value is still returned when the type is wrong.
    EXPECT_EQ(result.type, kInt32) << method << " answers no number";
    return result.number;
}

std::string PluginTest::text(const std::string& method, const std::vector<ScriptArg>& args) {
    return textOn(page(), method, args);
}

std::string PluginTest::textOn(void* object, const std::string& method, const std::vector<ScriptArg>& args) {
    const ScriptResult result = browser_.invoke(object, method, args);
    EXPECT_TRUE(result.returned) << method;
    EXPECT_EQ(result.type, kString) << method << " answers no text";
    // Holds both ways: a NULL text must be empty, and an empty text must be NULL.
    EXPECT_EQ(result.textNull, result.text.empty()) << method << ": empty text must come as NULL";
    return result.text;
}

const char* const SoftKeyPluginTest::kPin = "11112222";

void SoftKeyPluginTest::SetUp() {
    PluginTest::SetUp();
    // Stops before building the store if the plug-in failed to load; TearDown still runs and
    // resetting an empty store_ is harmless.
    if (HasFatalFailure()) return;
    store_ = std::make_unique<vektest::SoftKeyStore>(layout());
    // The signer's serial, used by answerWithPin to pick the dialogs' certificate and by tests to
    // check the reported certificate.
    serial_ = store_->serialOf("tokenA", "signer");
    answerWithPin(kPin);
}

void SoftKeyPluginTest::TearDown() {
    PluginTest::TearDown();
    // Checked after PluginTest::TearDown has called NP_Shutdown, so any provider object still
    // counted was left open by the plug-in.
    EXPECT_EQ(vektest::SoftKeyProvider::shared().liveObjects(), 0) << "provider objects outlive NP_Shutdown";
    store_.reset();
}

// Initialize answers 1 when the handle opens; any other answer fails the calling test at this
// point.
void SoftKeyPluginTest::open() { ASSERT_EQ(number("Initialize", {ScriptArg::Text(keyXml())}), 1); }

}  // namespace nptest
