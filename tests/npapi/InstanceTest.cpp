// Plug-in instances: each gets one scriptable object from the browser, hands the page a
// reference of its own and gives its own back when destroyed; all share one toolkit handle.
#include "PluginFixture.h"

#include "SignatureCheck.h"

#include <cstring>

namespace nptest {
namespace {

// Copies the slot out with memcpy, with no alignment assumption about the class block; true when
// the plug-in stored a pointer there.
bool slotSet(const unsigned char* klass, size_t offset) {
    void* slot = nullptr;
    std::memcpy(&slot, klass + offset, sizeof slot);
    return slot != nullptr;
}

TEST_F(PluginTest, EachNewInstanceGetsOneObjectOfTheScriptableClass) {
    Instance instance;
    ASSERT_EQ(browser_.newInstance(instance), 0);
    EXPECT_EQ(browser_.createCalls(), 1);
    ASSERT_NE(instance.pdata(), nullptr);

    const unsigned char* klass = browser_.lastCreatedClass();
    ASSERT_NE(klass, nullptr);
    uint32_t structVersion = 0;
    std::memcpy(&structVersion, klass + offsets::kStructVersion, sizeof structVersion);
    // The plug-in's class must declare struct version 3.
    EXPECT_EQ(structVersion, 3u);
    for (size_t offset :
         {offsets::kHasMethod, offsets::kInvoke, offsets::kHasProperty, offsets::kGetProperty, offsets::kSetProperty}) {
        EXPECT_TRUE(slotSet(klass, offset)) << "slot at " << offset;
    }
    // The browser's defaults serve the rest.
    for (size_t offset : {offsets::kAllocate, offsets::kDeallocate, offsets::kInvalidate, offsets::kInvokeDefault,
                          offsets::kRemoveProperty, offsets::kEnumerate, offsets::kConstruct}) {
        EXPECT_FALSE(slotSet(klass, offset)) << "slot at " << offset;
    }

    // An instance that already holds an object keeps it.
    void* held = instance.pdata();
    // A second NPP_New on the same record finds pdata already set and reuses the object, so
    // createCalls stays at 1.
    ASSERT_EQ(browser_.newInstance(instance), 0);
    EXPECT_EQ(browser_.createCalls(), 1);
    EXPECT_EQ(instance.pdata(), held);
    EXPECT_EQ(browser_.destroyInstance(instance), 0);
}

// Handing the object out retains it once, so the count goes from 1 to 2. Destroy releases the
// instance's reference (2 to 1) and clears pdata, while the page's reference keeps working. The
// harness's release then brings the count to 0 and empties the live set.
TEST_F(PluginTest, ThePageOwnsTheReferenceItIsHandedAndTheInstanceGivesItsOwnBack) {
    Instance instance;
    ASSERT_EQ(browser_.newInstance(instance), 0);
    void* object = browser_.scriptableObject(instance);
    ASSERT_EQ(object, instance.pdata());
    EXPECT_EQ(browser_.retainCalls(), 1);
    EXPECT_EQ(BrowserHarness::referenceCount(object), 2u);

    ASSERT_EQ(browser_.destroyInstance(instance), 0);
    EXPECT_EQ(browser_.releaseCalls(), 1);
    EXPECT_EQ(instance.pdata(), nullptr) << "a destroyed instance still names its object";
    EXPECT_EQ(BrowserHarness::referenceCount(object), 1u);
    EXPECT_TRUE(browser_.hasMethod(object, "P1Sign")) << "the page's reference still works";

    browser_.releaseObject(object);
    EXPECT_EQ(browser_.liveObjects(), 0u);
    // Destroying it again gives nothing back twice.
    EXPECT_EQ(browser_.destroyInstance(instance), 0);
    // Still 2: one release from the first destroy and one from the harness. The second destroy
    // finds pdata null and releases nothing.
    EXPECT_EQ(browser_.releaseCalls(), 2);
}

// Each entry is called directly with a null instance and must return 2 without reaching any
// browser object callback.
TEST_F(PluginTest, InstanceFunctionsRefuseAMissingInstance) {
    void* value = nullptr;
    EXPECT_EQ(browser_.instanceValue(nullptr, 15, &value), 2);
    EXPECT_EQ(value, nullptr);
    using NewFn = int16_t (*)(char*, void*, uint16_t, int16_t, char**, char**, void*);
    using DestroyFn = int16_t (*)(void*, void**);
    char mime[] = "application/x-vek-sign-plugin-qor";
    // NPP_New is called through the table here, since newInstance would always pass a real record.
    EXPECT_EQ(
        reinterpret_cast<NewFn>(browser_.pluginEntry(offsets::kNew))(mime, nullptr, 1, 0, nullptr, nullptr, nullptr),
        2);
    void* saved = nullptr;
    EXPECT_EQ(reinterpret_cast<DestroyFn>(browser_.pluginEntry(offsets::kDestroy))(nullptr, &saved), 2);
    EXPECT_EQ(browser_.createCalls() + browser_.retainCalls() + browser_.releaseCalls(), 0);
}

TEST_F(PluginTest, AnInstanceWithoutObjectHandsOutNone) {
    Instance instance;  // never made by NPP_New
    // The zeroed record has a null pdata. value starts non-null so the check proves GetValue
    // stored null, and destroy then has nothing to release.
    void* value = &instance;
    EXPECT_EQ(browser_.instanceValue(&instance, 15, &value), 0);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(browser_.retainCalls(), 0);
    EXPECT_EQ(browser_.destroyInstance(instance), 0);
    EXPECT_EQ(browser_.releaseCalls(), 0);
}

// None of the names, not even the method name P1Sign, is a property: has, get and set each answer
// false.
TEST_F(PluginTest, TheObjectHasNoProperties) {
    void* object = page();
    for (const char* name : {"P1Sign", "value", "length"}) {
        EXPECT_FALSE(browser_.hasProperty(object, name)) << name;
        EXPECT_FALSE(browser_.getProperty(object, name)) << name;
        EXPECT_FALSE(browser_.setProperty(object, name)) << name;
    }
}

TEST_F(PluginTest, StreamsAndWindowsAreAcceptedAndIgnored) {
    Instance instance;
    ASSERT_EQ(browser_.newInstance(instance), 0);
    void* npp = instance.record;
    uint16_t streamType = 0;
    char mime[] = "application/x-vek-sign-plugin-qor";
    using NewStreamFn = int16_t (*)(void*, char*, void*, unsigned char, uint16_t*);
    EXPECT_EQ(
        reinterpret_cast<NewStreamFn>(browser_.pluginEntry(offsets::kNewStream))(npp, mime, nullptr, 0, &streamType),
        0);
    // The new stream must report stream type 4.
    EXPECT_EQ(streamType, 4) << "as file only";
    using WriteReadyFn = int32_t (*)(void*, void*);
    using WriteFn = int32_t (*)(void*, void*, int32_t, int32_t, void*);
    char data[8] = {};
    EXPECT_EQ(reinterpret_cast<WriteReadyFn>(browser_.pluginEntry(offsets::kWriteReady))(npp, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<WriteFn>(browser_.pluginEntry(offsets::kWrite))(npp, nullptr, 0, 8, data), 0);
    using TwoArgFn = int16_t (*)(void*, void*);
    EXPECT_EQ(reinterpret_cast<TwoArgFn>(browser_.pluginEntry(offsets::kSetWindow))(npp, nullptr), 0);
    EXPECT_EQ(reinterpret_cast<TwoArgFn>(browser_.pluginEntry(offsets::kEvent))(npp, nullptr), 0);
    using DestroyStreamFn = int16_t (*)(void*, void*, int16_t);
    EXPECT_EQ(reinterpret_cast<DestroyStreamFn>(browser_.pluginEntry(offsets::kDestroyStream))(npp, nullptr, 0), 0);
    using SetValueFn = int16_t (*)(void*, int, void*);
    // SetValue answers 1, as does GetValue for variable 3 on the next line.
    EXPECT_EQ(reinterpret_cast<SetValueFn>(browser_.pluginEntry(offsets::kSetValue))(npp, 1, nullptr), 1);
    EXPECT_EQ(browser_.instanceValue(&instance, 3, &streamType), 1) << "a variable the plug-in does not answer";
    EXPECT_EQ(browser_.destroyInstance(instance), 0);
}

// Initialize on the first page and signing on the second must act on the same state. The second
// page's signature must verify against the first page's certificate and digest algorithm.
TEST_F(SoftKeyPluginTest, TwoPagesShareOneHandle) {
    void* first = newPage();
    void* second = newPage();
    ASSERT_NE(first, second);
    EXPECT_EQ(browser_.createCalls(), 2);
    ASSERT_EQ(numberOn(first, "Initialize", {ScriptArg::Text(keyXml())}), 1);
    const std::string signature = textOn(second, "P1SignString", {ScriptArg::Text("shared")});
    ASSERT_FALSE(signature.empty()) << textOn(second, "GetLastErrorMessage");
    EXPECT_TRUE(vektest::verifyP1(textOn(first, "GetSignCert"), vektest::bytesOf("shared"),
                                  vektest::fromBase64(signature), textOn(first, "GetDigestAlg")));
    // One page's Finalize closes the handle for both.
    EXPECT_EQ(numberOn(second, "Finalize"), 0);
    // After the second page's Finalize, signing on the first page gives an empty text.
    // GetLastError then equals scriptCode of the shown constant.
    EXPECT_EQ(textOn(first, "P1SignString", {ScriptArg::Text("shared")}), "");
    EXPECT_EQ(numberOn(first, "GetLastError"), scriptCode(0xE000000BUL));
}

}  // namespace
}  // namespace nptest
