// A stand-in browser for the plug-in: it loads the library as a browser does
// (dlopen RTLD_NOW | RTLD_LOCAL), writes its own function table into a raw block at the
// interface's byte offsets and reads the plug-in's table, classes, objects and variants
// by offset too, so a wrong layout in our declarations fails here instead of hiding
// behind them. It interns identifiers, counts object references and tracks every block
// of its memalloc. One harness per process; every call on the test's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nptest {

// Byte offsets of the interface's records (LP64).
namespace offsets {
// Browser table.
inline constexpr size_t kMemAlloc = 72, kMemFree = 80, kGetStringIdentifiers = 184, kCreateObject = 224,
                        kRetainObject = 232, kReleaseObject = 240;
// Plug-in table: size and version, then the entries from newp on.
inline constexpr size_t kPluginSize = 0, kPluginVersion = 2, kNew = 8, kDestroy = 16, kSetWindow = 24, kNewStream = 32,
                        kDestroyStream = 40, kAsFile = 48, kWriteReady = 56, kWrite = 64, kPrint = 72, kEvent = 80,
                        kUrlNotify = 88, kJavaClass = 96, kGetValue = 104, kSetValue = 112, kGotFocus = 120,
                        kLostFocus = 128;
// Class of a scriptable object.
inline constexpr size_t kStructVersion = 0, kAllocate = 8, kDeallocate = 16, kInvalidate = 24, kHasMethod = 32,
                        kInvoke = 40, kInvokeDefault = 48, kHasProperty = 56, kGetProperty = 64, kSetProperty = 72,
                        kRemoveProperty = 80, kEnumerate = 88, kConstruct = 96;
// Object: its class, then its reference count.
inline constexpr size_t kObjectClass = 0, kReferenceCount = 8, kObjectSize = 16;
// Variant: type, then the value; a string value is its characters and their count.
inline constexpr size_t kVariantType = 0, kVariantValue = 8, kStringLength = 16, kVariantSize = 24;
}  // namespace offsets

enum VariantType : int32_t { kVoid = 0, kNull = 1, kBool = 2, kInt32 = 3, kDouble = 4, kString = 5, kObject = 6 };

// One script argument as a page would pass it.
struct ScriptArg {
    VariantType type = kVoid;
    int32_t number = 0;
    double real = 0;
    bool flag = false;
    std::string text;     // String: the characters handed over, without a terminator
    uint32_t length = 0;  // String: the count the variant declares (at most text.size())
    void* object = nullptr;

    static ScriptArg Text(const std::string& text);
    // Characters that run on past the declared count, as a browser's buffers may.
    static ScriptArg TextPrefix(const std::string& text, uint32_t length);
    static ScriptArg Int(int32_t value);
    static ScriptArg Double(double value);
    static ScriptArg Bool(bool value);
    static ScriptArg Null();
    static ScriptArg Object(void* object);
};

// What invoke left in the result variant.
struct ScriptResult {
    bool returned = false;  // invoke's own answer
    bool touched = false;   // the result variant was written
    int32_t type = kVoid;
    int32_t number = 0;
    bool textNull = false;  // String with NULL characters
    std::string text;
};

// A plug-in instance record (NPP_t) owned by the harness.
struct Instance {
    alignas(8) unsigned char record[16] = {};
    void* pdata() const;
    void setPdata(void* value);
};

class BrowserHarness {
public:
    BrowserHarness();
    ~BrowserHarness();
    BrowserHarness(const BrowserHarness&) = delete;
    BrowserHarness& operator=(const BrowserHarness&) = delete;

    // dlopen of the plug-in and its five entry points; false with a message on failure.
    bool load(std::string* why);
    // dlclose; true when the library is really gone from the process afterwards.
    bool unload();

    // The entry points. initialize() passes the harness's browser table with `version`
    // and its plug-in block, pre-filled with sentinels.
    int16_t initialize(uint16_t version = 27);
    int16_t initializeRaw(void* browserTable, void* pluginTable);
    int16_t getEntryPoints(void* pluginTable);
    // NP_GetEntryPoints into the harness's own plug-in block (sentinels first).
    int16_t fetchEntryPoints();
    int16_t getValue(void* future, int variable, void* value);
    int16_t shutdown();
    std::string mimeDescription();

    // The plug-in's table as the last initialize() left it.
    const unsigned char* pluginTable() const { return pluginTable_; }
    static constexpr size_t kPluginBlockSize = 256;
    static constexpr unsigned char kSentinelByte = 0xA5;
    // A slot of the plug-in table.
    void* pluginEntry(size_t offset) const;

    // Instance functions through the plug-in table.
    int16_t newInstance(Instance& instance);
    int16_t destroyInstance(Instance& instance);
    int16_t instanceValue(Instance* instance, int variable, void* value);
    // The instance's scriptable object (one reference for the harness), NULL when none.
    void* scriptableObject(Instance& instance);

    // Script calls on an object through its class slots.
    bool hasMethod(void* object, const std::string& name);
    ScriptResult invoke(void* object, const std::string& name, const std::vector<ScriptArg>& args = {});
    bool hasProperty(void* object, const std::string& name);
    bool getProperty(void* object, const std::string& name);
    bool setProperty(void* object, const std::string& name);

    // The browser letting go of an object reference (as it does for a script value).
    void releaseObject(void* object);

    // Identifiers the browser made: the names of each getstringidentifiers call.
    const std::vector<std::vector<std::string>>& identifierCalls() const { return identifierCalls_; }
    void* identifier(const std::string& name);

    // Objects the plug-in created, references and the class each was created with.
    int createCalls() const { return createCalls_; }
    int retainCalls() const { return retainCalls_; }
    int releaseCalls() const { return releaseCalls_; }
    size_t liveObjects() const { return liveObjects_.size(); }
    static uint32_t referenceCount(const void* object);
    const unsigned char* lastCreatedClass() const { return lastClass_; }

    // From now on memalloc has no memory to give (or has again).
    void failAllocations(bool fail) { failAllocations_ = fail; }
    // memalloc: blocks handed out, and those still not freed.
    int allocations() const { return allocations_; }
    size_t liveBlocks() const { return blocks_.size(); }
    // Text results that held characters (each must own exactly one block).
    int textsWithCharacters() const { return textsWithCharacters_; }

private:
    friend struct BrowserCallbacks;

    void writeBrowserTable(uint16_t version);
    template <typename Fn>
    Fn entry(const char* name) const;
    template <typename Fn>
    static Fn classSlot(void* object, size_t offset);
    ScriptResult readResult(const unsigned char* variant, bool returned);

    void* library_ = nullptr;
    void* initialize_ = nullptr;
    void* getEntryPoints_ = nullptr;
    void* getValue_ = nullptr;
    void* shutdown_ = nullptr;
    void* mimeDescription_ = nullptr;

    alignas(8) unsigned char browserTable_[256] = {};
    alignas(8) unsigned char pluginTable_[kPluginBlockSize] = {};

    std::set<std::string> names_;  // interned: an identifier is the address of its name
    std::vector<std::vector<std::string>> identifierCalls_;

    int createCalls_ = 0;
    int retainCalls_ = 0;
    int releaseCalls_ = 0;
    std::set<void*> liveObjects_;
    const unsigned char* lastClass_ = nullptr;

    std::map<void*, uint32_t> blocks_;  // memalloc block -> its size
    int allocations_ = 0;
    bool failAllocations_ = false;
    int textsWithCharacters_ = 0;
};

}  // namespace nptest
