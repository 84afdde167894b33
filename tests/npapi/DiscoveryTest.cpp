// What the browser learns before any page: the MIME description, the plug-in's name and
// description, and the start-up exchange of the two function tables.
#include "PluginFixture.h"

#include <cstring>

namespace nptest {
namespace {

// The 21 names the plug-in must pass in its single getstringidentifiers call at start-up, in
// exactly this order.
const char* const kMethodNames[] = {
    "Initialize",     "SetDigestAlg", "SetChooseSingleCert", "AddFilter",       "ClearFilter",     "P1Sign",
    "P1SignString",   "Finalize",     "GetLastError",        "P7Sign",          "P7SignString",    "GetDigestAlg",
    "GetSignVersion", "GetSignCert",  "GetLastErrorMessage", "GetSignCertType", "CallQueueEnable", "CallQueueClear",
    "CallQueueGet",   "GetCertList",  "CheckCertIsExist"};

// The harness before NP_Initialize: loaded, nothing exchanged.
class Discovery : public ::testing::Test {
protected:
    // Loading failures abort each test with dlerror's text or the missing-entry message, so no
    // test calls through a null entry point.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(browser_.load(&why)) << why;
    }

    // True only when every byte still holds the 0xA5 sentinel that initialize and fetchEntryPoints
    // write first.
    bool blockUntouched(const unsigned char* block, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (block[i] != BrowserHarness::kSentinelByte) return false;
        }
        return true;
    }

    // A fresh harness for each test; its destructor closes the library and frees whatever the
    // plug-in left.
    BrowserHarness browser_;
};

// The whole string must match: type, extension and description separated by colons.
TEST_F(Discovery, MimeDescriptionNamesTheTypeItsExtensionAndTheDescription) {
    EXPECT_EQ(browser_.mimeDescription(),
              "application/x-vek-sign-plugin-qor:x-vek-sign-plugin-qor:Client Plug-in for Mozilla");
}

TEST_F(Discovery, GetValueWithoutInstance) {
    struct Case {
        int variable;
        int16_t code;
        const char* text;  // what the value holds afterwards; NULL: nothing stored
    } cases[] = {
        {1, 0, "Client Plug-in for Mozilla"},
        {2, 0, "Client Plug-in for Mozilla (Plug-ins SDK Linux)"},
        {15, 2, nullptr},  // the scriptable object of no instance
        {3, 1, nullptr},
    };
    // value starts null in every case so a missing store shows. Where text is expected the pointer
    // must be non-null before the strings are compared.
    for (const Case& c : cases) {
        char* value = nullptr;
        EXPECT_EQ(browser_.getValue(nullptr, c.variable, &value), c.code) << c.variable;
        if (c.text) {
            ASSERT_NE(value, nullptr) << c.variable;
            EXPECT_STREQ(value, c.text);
        } else {
            EXPECT_EQ(value, nullptr) << c.variable;
        }
    }
}

// A null browser table and a null plug-in block are each refused with 3. With the browser table
// missing, the plug-in block given must still be all sentinel.
TEST_F(Discovery, MissingTablesAreRefused) {
    alignas(8) unsigned char block[BrowserHarness::kPluginBlockSize];
    std::memset(block, BrowserHarness::kSentinelByte, sizeof block);
    EXPECT_EQ(browser_.initializeRaw(nullptr, block), 3);
    EXPECT_TRUE(blockUntouched(block, sizeof block));
    alignas(8) unsigned char browserTable[256] = {};
    EXPECT_EQ(browser_.initializeRaw(browserTable, nullptr), 3);
    EXPECT_EQ(browser_.getEntryPoints(nullptr), 3);
}

TEST_F(Discovery, AnotherMajorVersionIsRefusedBeforeAnythingIsStoredOrAsked) {
    // Each version has a nonzero high byte, unlike the default 27 (0x001B), and each must be
    // refused with 8 and the plug-in block left all sentinel.
    for (uint16_t version : {0x0100, 0x011B, 0xFF00}) {
        EXPECT_EQ(browser_.initialize(version), 8) << std::hex << version;
        EXPECT_TRUE(blockUntouched(browser_.pluginTable(), BrowserHarness::kPluginBlockSize)) << version;
    }
    EXPECT_TRUE(browser_.identifierCalls().empty());
    // Nothing was stored either: a page cannot be made without the browser's table.
    ASSERT_EQ(browser_.fetchEntryPoints(), 0);
    Instance instance;
    // With no browser table stored, NPP_New returns 3 and never reaches the browser's
    // createObject.
    EXPECT_EQ(browser_.newInstance(instance), 3);
    EXPECT_EQ(browser_.createCalls(), 0);
}

// The table size 136 is 8 bytes for size and version plus 16 eight-byte slots, newp at 8 through
// lostfocus at 128.
TEST_F(Discovery, StartUpFillsThePluginTableAndAsksForTheMethodIdentifiersOnce) {
    ASSERT_EQ(browser_.initialize(), 0);
    const unsigned char* table = browser_.pluginTable();
    uint16_t size = 0;
    uint16_t version = 0;
    std::memcpy(&size, table + offsets::kPluginSize, 2);
    std::memcpy(&version, table + offsets::kPluginVersion, 2);
    EXPECT_EQ(size, 136);
    EXPECT_EQ(version, 25);
    for (size_t offset :
         {offsets::kNew, offsets::kDestroy, offsets::kSetWindow, offsets::kNewStream, offsets::kDestroyStream,
          offsets::kAsFile, offsets::kWriteReady, offsets::kWrite, offsets::kPrint, offsets::kEvent,
          offsets::kUrlNotify, offsets::kGetValue, offsets::kSetValue}) {
        EXPECT_NE(browser_.pluginEntry(offset), nullptr) << "entry at " << offset;
    }
    // javaClass, gotfocus and lostfocus stay as the browser left them, and so does
    // everything past the table's 136 bytes.
    for (size_t offset : {offsets::kJavaClass, offsets::kGotFocus, offsets::kLostFocus}) {
        EXPECT_TRUE(blockUntouched(table + offset, 8)) << "slot at " << offset;
    }
    EXPECT_TRUE(blockUntouched(table + 136, BrowserHarness::kPluginBlockSize - 136));

    // Exactly one identifier call, holding all 21 names in table order.
    ASSERT_EQ(browser_.identifierCalls().size(), 1u);
    EXPECT_EQ(browser_.identifierCalls()[0],
              std::vector<std::string>(std::begin(kMethodNames), std::end(kMethodNames)));

    // NP_GetEntryPoints fills the same entries.
    alignas(8) unsigned char again[BrowserHarness::kPluginBlockSize];
    // A fresh sentinel block filled by NP_GetEntryPoints must match the initialize block byte for
    // byte, untouched sentinel slots included.
    std::memset(again, BrowserHarness::kSentinelByte, sizeof again);
    ASSERT_EQ(browser_.getEntryPoints(again), 0);
    EXPECT_EQ(std::memcmp(again, table, sizeof again), 0);
}

}  // namespace
}  // namespace nptest
