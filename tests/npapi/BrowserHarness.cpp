#include "BrowserHarness.h"

#include "TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace nptest {

namespace {

// Set by the constructor and cleared by the destructor; every BrowserCallbacks function
// dereferences it, so the plug-in must not call back through the table outside a harness's
// lifetime.
BrowserHarness* g_harness = nullptr;

// Reads a T from any byte offset through memcpy, so the block needs no alignment and no aliasing
// rule is involved; readAt<uint32_t>(object, 8) yields an object's reference count.
template <typename T>
T readAt(const void* base, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof(T));
    return value;
}

// Counterpart of readAt: copies the bytes of value to base + offset with no alignment requirement
// on the block.
template <typename T>
void writeAt(void* base, size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof(T));
}

// A variant block handed to the plug-in; the result block starts as this pattern.
struct alignas(8) VariantBlock {
    // 24 bytes: the type at 0, the value at 8 and a string's length at 16. The alignas(8) on the
    // struct lets the plug-in read the pointer and double fields in place.
    unsigned char bytes[offsets::kVariantSize];
};
// Fill byte for result blocks. readResult treats a block whose 24 bytes all still hold it as never
// written by the plug-in.
constexpr unsigned char kUntouched = 0x5A;

using InitializeFn = int16_t (*)(void*, void*);
using GetEntryPointsFn = int16_t (*)(void*);
using GetValueFn = int16_t (*)(void*, int, void*);
using ShutdownFn = int16_t (*)();
using MimeDescriptionFn = char* (*)();
using NewFn = int16_t (*)(char*, void*, uint16_t, int16_t, char**, char**, void*);
using DestroyFn = int16_t (*)(void*, void**);
using HasMethodFn = bool (*)(void*, void*);
using InvokeFn = bool (*)(void*, void*, const void*, uint32_t, void*);
using GetPropertyFn = bool (*)(void*, void*, void*);
using SetPropertyFn = bool (*)(void*, void*, const void*);
using DeallocateFn = void (*)(void*);

}  // namespace

// The browser's side of the table: plain functions over the one harness.
struct BrowserCallbacks {
    // With failAllocations_ set it returns null and records nothing. A zero size still mallocs one
    // byte, so each call gets a distinct non-null pointer, but the map records the requested 0.
    // readResult later compares that size with length + 1.
    static void* memAlloc(uint32_t size) {
        if (g_harness->failAllocations_) return nullptr;
        void* block = std::malloc(size ? size : 1);
        g_harness->blocks_[block] = size;
        ++g_harness->allocations_;
        return block;
    }

    static void memFree(void* block) {
        // erase returns how many entries it removed, so 1 means the block came from memAlloc and
        // is still live; a second free of the same block, or a pointer memAlloc never returned,
        // gives 0 and fails the expectation.
        EXPECT_EQ(g_harness->blocks_.erase(block), 1u) << "memfree of a block memalloc did not hand out";
        std::free(block);
    }

    // Each call becomes one entry of identifierCalls_, which lets tests check both how many calls
    // were made and the order of the names. Each identifier written back is the interned name's
    // address, so a repeated name yields the same pointer.
    static void getStringIdentifiers(const char** names, int32_t count, void** identifiers) {
        std::vector<std::string> call;
        for (int32_t i = 0; i < count; ++i) {
            call.emplace_back(names[i]);
            identifiers[i] = g_harness->identifier(names[i]);
        }
        g_harness->identifierCalls_.push_back(call);
    }

    // Counts the call and keeps the class so tests can inspect its slots. The object is a zeroed
    // 16-byte block with the class pointer at 0 and a count of 1 at 8. It goes into liveObjects_
    // so retain and release can check it.
    static void* createObject(void* npp, void* klass) {
        ++g_harness->createCalls_;
        g_harness->lastClass_ = static_cast<const unsigned char*>(klass);
        // The class asks for no allocate slot: the browser makes the bare object.
        void* object = std::calloc(1, offsets::kObjectSize);
        writeAt<void*>(object, offsets::kObjectClass, klass);
        writeAt<uint32_t>(object, offsets::kReferenceCount, 1);
        g_harness->liveObjects_.insert(object);
        return object;
    }

    static void* retainObject(void* object) {
        ++g_harness->retainCalls_;
        EXPECT_EQ(g_harness->liveObjects_.count(object), 1u) << "retain of an object the browser did not make";
        // Raises the count stored in the object by one, for example from 1 to 2 when the page is
        // handed the instance's object.
        writeAt<uint32_t>(object, offsets::kReferenceCount, BrowserHarness::referenceCount(object) + 1);
        return object;
    }

    // An object missing from liveObjects_ fails the test and is left as it is. Otherwise the count
    // drops by one; at zero the object leaves the live set and goes to the class's deallocate slot
    // if set, or else to free to match createObject's calloc.
    static void releaseObject(void* object) {
        ++g_harness->releaseCalls_;
        if (g_harness->liveObjects_.count(object) == 0) {
            ADD_FAILURE() << "release of an object that is not alive";
            return;
        }
        const uint32_t count = BrowserHarness::referenceCount(object) - 1;
        writeAt<uint32_t>(object, offsets::kReferenceCount, count);
        // Remaining references keep the object alive: a count of 2 becomes 1 and the function
        // returns here.
        if (count != 0) return;
        g_harness->liveObjects_.erase(object);
        // The class must be read before the object is freed, because the class pointer is stored
        // inside the object.
        const void* klass = readAt<void*>(object, offsets::kObjectClass);
        if (auto deallocate = readAt<DeallocateFn>(klass, offsets::kDeallocate)) {
            deallocate(object);
        } else {
            std::free(object);
        }
    }
};

// A whole string: the declared length is the text's size, so "abc" declares 3.
ScriptArg ScriptArg::Text(const std::string& text) { return TextPrefix(text, static_cast<uint32_t>(text.size())); }

// Keeps every character but declares only length of them. invoke copies the whole text, so the
// plug-in finds characters beyond the declared count: TextPrefix("abcdef", 3) declares 3 while 6
// bytes are present.
ScriptArg ScriptArg::TextPrefix(const std::string& text, uint32_t length) {
    ScriptArg arg;
    arg.type = kString;
    arg.text = text;
    arg.length = length;
    return arg;
}

ScriptArg ScriptArg::Int(int32_t value) {
    ScriptArg arg;
    arg.type = kInt32;
    arg.number = value;
    return arg;
}

ScriptArg ScriptArg::Double(double value) {
    ScriptArg arg;
    arg.type = kDouble;
    arg.real = value;
    return arg;
}

ScriptArg ScriptArg::Bool(bool value) {
    ScriptArg arg;
    arg.type = kBool;
    arg.flag = value;
    return arg;
}

// Only the type is set; invoke writes no value for kNull, so the value field stays zero.
ScriptArg ScriptArg::Null() {
    ScriptArg arg;
    arg.type = kNull;
    return arg;
}

// The pointer goes into the variant unchanged; the harness takes no reference for it.
ScriptArg ScriptArg::Object(void* object) {
    ScriptArg arg;
    arg.type = kObject;
    arg.object = object;
    return arg;
}

// The first pointer-sized field of the instance record, where the plug-in keeps its per-instance
// data; the tests expect the scriptable object there.
void* Instance::pdata() const { return readAt<void*>(record, 0); }

void Instance::setPdata(void* value) { writeAt<void*>(record, 0, value); }

// Creating a second harness while one exists fails the test.
BrowserHarness::BrowserHarness() {
    if (g_harness) ADD_FAILURE() << "one harness per process";
    g_harness = this;
}

BrowserHarness::~BrowserHarness() {
    // Closes the library first; unload returns at once when nothing was loaded.
    unload();
    // What the plug-in never gave back is the browser's memory: freed here, counted by the tests.
    for (void* object : liveObjects_) std::free(object);
    for (const auto& block : blocks_) std::free(block.first);
    g_harness = nullptr;
}

// Resolves an exported symbol by name and casts it to Fn; dlsym gives null when the library lacks
// the symbol.
template <typename Fn>
Fn BrowserHarness::entry(const char* name) const {
    return reinterpret_cast<Fn>(::dlsym(library_, name));
}

// RTLD_NOW resolves every symbol at open, so unresolved references fail here, and RTLD_LOCAL keeps
// the plug-in's symbols out of the global namespace. All five entry points must resolve; on
// failure why gets dlerror's text or a fixed message.
bool BrowserHarness::load(std::string* why) {
    library_ = ::dlopen(vektest::builtFile("libVEKClientTK.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        if (why) *why = ::dlerror();
        return false;
    }
    initialize_ = ::dlsym(library_, "NP_Initialize");
    getEntryPoints_ = ::dlsym(library_, "NP_GetEntryPoints");
    getValue_ = ::dlsym(library_, "NP_GetValue");
    shutdown_ = ::dlsym(library_, "NP_Shutdown");
    mimeDescription_ = ::dlsym(library_, "NP_GetMIMEDescription");
    if (!initialize_ || !getEntryPoints_ || !getValue_ || !shutdown_ || !mimeDescription_) {
        if (why) *why = "an NP_ entry point is missing";
        return false;
    }
    return true;
}

// Returns false when nothing is loaded. After dlclose, dlopen with RTLD_NOLOAD returns a handle
// only if the library is still resident. That probe handle is closed again so the check adds no
// reference. True means the close succeeded and the library is gone.
bool BrowserHarness::unload() {
    if (!library_) return false;
    const std::string path = vektest::builtFile("libVEKClientTK.so");
    const bool closed = ::dlclose(library_) == 0;
    library_ = nullptr;
    void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) ::dlclose(still);
    return closed && !still;
}

// Rebuilds the 256-byte table from zeros. Bytes 0-1 hold its size (256) and bytes 2-3 the
// requested version. Only the six callbacks are filled in, so every other slot the plug-in reads
// is a null pointer.
void BrowserHarness::writeBrowserTable(uint16_t version) {
    std::memset(browserTable_, 0, sizeof browserTable_);
    writeAt<uint16_t>(browserTable_, 0, sizeof browserTable_);
    writeAt<uint16_t>(browserTable_, 2, version);
    writeAt<void*>(browserTable_, offsets::kMemAlloc, reinterpret_cast<void*>(&BrowserCallbacks::memAlloc));
    writeAt<void*>(browserTable_, offsets::kMemFree, reinterpret_cast<void*>(&BrowserCallbacks::memFree));
    writeAt<void*>(browserTable_, offsets::kGetStringIdentifiers,
                   reinterpret_cast<void*>(&BrowserCallbacks::getStringIdentifiers));
    writeAt<void*>(browserTable_, offsets::kCreateObject, reinterpret_cast<void*>(&BrowserCallbacks::createObject));
    writeAt<void*>(browserTable_, offsets::kRetainObject, reinterpret_cast<void*>(&BrowserCallbacks::retainObject));
    writeAt<void*>(browserTable_, offsets::kReleaseObject, reinterpret_cast<void*>(&BrowserCallbacks::releaseObject));
}

int16_t BrowserHarness::initialize(uint16_t version) {
    writeBrowserTable(version);
    // The plug-in block is filled with 0xA5 before the call so tests can tell which bytes the
    // plug-in wrote; a refused call should leave it all 0xA5.
    std::memset(pluginTable_, kSentinelByte, sizeof pluginTable_);
    return initializeRaw(browserTable_, pluginTable_);
}

// Passes the caller's blocks as they are, null included, so tests can hand the plug-in missing
// tables.
int16_t BrowserHarness::initializeRaw(void* browserTable, void* pluginTable) {
    return reinterpret_cast<InitializeFn>(initialize_)(browserTable, pluginTable);
}

int16_t BrowserHarness::getEntryPoints(void* pluginTable) {
    return reinterpret_cast<GetEntryPointsFn>(getEntryPoints_)(pluginTable);
}

int16_t BrowserHarness::fetchEntryPoints() {
    // Same sentinel fill as initialize, so after this call the block holds only what
    // NP_GetEntryPoints wrote.
    std::memset(pluginTable_, kSentinelByte, sizeof pluginTable_);
    return getEntryPoints(pluginTable_);
}

int16_t BrowserHarness::getValue(void* future, int variable, void* value) {
    return reinterpret_cast<GetValueFn>(getValue_)(future, variable, value);
}

int16_t BrowserHarness::shutdown() { return reinterpret_cast<ShutdownFn>(shutdown_)(); }

std::string BrowserHarness::mimeDescription() {
    const char* text = reinterpret_cast<MimeDescriptionFn>(mimeDescription_)();
    // A null return becomes the text (null), so the comparison fails readably rather than building
    // a std::string from a null pointer.
    return text ? text : "(null)";
}

// Reads the pointer at offset in the harness's own plug-in block; a slot the plug-in has not
// written holds the sentinel pattern, not null.
void* BrowserHarness::pluginEntry(size_t offset) const { return readAt<void*>(pluginTable_, offset); }

int16_t BrowserHarness::newInstance(Instance& instance) {
    // The type lives in a writable local array because the entry takes a non-const char*; the
    // remaining arguments are 1, 0 and three nulls.
    char mime[] = "application/x-vek-sign-plugin-qor";
    return reinterpret_cast<NewFn>(pluginEntry(offsets::kNew))(mime, instance.record, 1, 0, nullptr, nullptr, nullptr);
}

int16_t BrowserHarness::destroyInstance(Instance& instance) {
    // Receives any saved data the plug-in hands back; it is discarded.
    void* saved = nullptr;
    return reinterpret_cast<DestroyFn>(pluginEntry(offsets::kDestroy))(instance.record, &saved);
}

int16_t BrowserHarness::instanceValue(Instance* instance, int variable, void* value) {
    // A null instance is passed as a null record, which the missing-instance tests rely on.
    return reinterpret_cast<GetValueFn>(pluginEntry(offsets::kGetValue))(instance ? instance->record : nullptr,
                                                                         variable, value);
}

// Asks for variable 15 and expects success. The object comes back through the out pointer, which
// stays null if the plug-in stores nothing.
void* BrowserHarness::scriptableObject(Instance& instance) {
    void* object = nullptr;
    EXPECT_EQ(instanceValue(&instance, 15, &object), 0);
    return object;
}

// Interns the name in a std::set, whose element addresses stay valid across later inserts. The
// address therefore serves as an identifier for the harness's lifetime, and a repeated name
// returns the same pointer.
void* BrowserHarness::identifier(const std::string& name) {
    return const_cast<std::string*>(&*names_.insert(name).first);
}

uint32_t BrowserHarness::referenceCount(const void* object) {
    return readAt<uint32_t>(object, offsets::kReferenceCount);
}

// Goes through the same callback the plug-in uses, so this release is counted and checked like the
// plug-in's own.
void BrowserHarness::releaseObject(void* object) { BrowserCallbacks::releaseObject(object); }

template <typename Fn>
Fn BrowserHarness::classSlot(void* object, size_t offset) {
    const void* klass = readAt<void*>(object, offsets::kObjectClass);
    return readAt<Fn>(klass, offset);
}

bool BrowserHarness::hasMethod(void* object, const std::string& name) {
    return classSlot<HasMethodFn>(object, offsets::kHasMethod)(object, identifier(name));
}

bool BrowserHarness::hasProperty(void* object, const std::string& name) {
    // The hasProperty slot has the same signature as hasMethod, so HasMethodFn serves for both.
    return classSlot<HasMethodFn>(object, offsets::kHasProperty)(object, identifier(name));
}

bool BrowserHarness::getProperty(void* object, const std::string& name) {
    // The value block is pre-filled with the untouched pattern, but only the slot's boolean answer
    // is returned and the block is discarded.
    VariantBlock value;
    std::memset(value.bytes, kUntouched, sizeof value.bytes);
    return classSlot<GetPropertyFn>(object, offsets::kGetProperty)(object, identifier(name), value.bytes);
}

bool BrowserHarness::setProperty(void* object, const std::string& name) {
    // The block is zero-initialised and only the type is written, so the offered value is always
    // int32 0.
    VariantBlock value = {};
    writeAt<int32_t>(value.bytes, offsets::kVariantType, kInt32);
    return classSlot<SetPropertyFn>(object, offsets::kSetProperty)(object, identifier(name), value.bytes);
}

ScriptResult BrowserHarness::invoke(void* object, const std::string& name, const std::vector<ScriptArg>& args) {
    // Text goes over in blocks of exactly its characters, so reading past the count is caught.
    std::vector<std::unique_ptr<char[]>> texts;
    // Sized once up front and never resized, so the blocks stay contiguous and data() can be
    // passed as the argument array.
    std::vector<VariantBlock> variants(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        unsigned char* variant = variants[i].bytes;
        std::memset(variant, 0, offsets::kVariantSize);
        writeAt<int32_t>(variant, offsets::kVariantType, args[i].type);
        switch (args[i].type) {
            case kBool:
                writeAt<bool>(variant, offsets::kVariantValue, args[i].flag);
                break;
            case kInt32:
                writeAt<int32_t>(variant, offsets::kVariantValue, args[i].number);
                break;
            case kDouble:
                writeAt<double>(variant, offsets::kVariantValue, args[i].real);
                break;
            case kString: {
                // An empty text still gets a one-byte buffer so the variant holds a non-null
                // pointer. No terminator is ever written: "abc" gets exactly 3 bytes.
                texts.emplace_back(new char[args[i].text.size() + (args[i].text.empty() ? 1 : 0)]);
                std::memcpy(texts.back().get(), args[i].text.data(), args[i].text.size());
                writeAt<const char*>(variant, offsets::kVariantValue, texts.back().get());
                // The declared count comes from the argument, and TextPrefix may set it below the
                // number of bytes copied.
                writeAt<uint32_t>(variant, offsets::kStringLength, args[i].length);
                break;
            }
            case kObject:
                writeAt<void*>(variant, offsets::kVariantValue, args[i].object);
                break;
            // kVoid and kNull carry no value; their field stays zero from the memset.
            default:
                break;
        }
    }
    VariantBlock result;
    std::memset(result.bytes, kUntouched, sizeof result.bytes);
    // With no arguments a null pointer and a count of 0 are passed, not an empty vector's data().
    const bool returned = classSlot<InvokeFn>(object, offsets::kInvoke)(
        object, identifier(name), variants.empty() ? nullptr : variants.data(), static_cast<uint32_t>(args.size()),
        result.bytes);
    return readResult(result.bytes, returned);
}

// Any byte that differs from the fill pattern marks the variant as written. An unwritten variant
// reports only returned. Otherwise the type is read and int32 values are copied. Strings are
// checked, then copied and freed.
ScriptResult BrowserHarness::readResult(const unsigned char* variant, bool returned) {
    ScriptResult result;
    result.returned = returned;
    result.touched = false;
    for (size_t i = 0; i < offsets::kVariantSize; ++i) result.touched |= variant[i] != kUntouched;
    if (!result.touched) return result;
    result.type = readAt<int32_t>(variant, offsets::kVariantType);
    if (result.type == kInt32) result.number = readAt<int32_t>(variant, offsets::kVariantValue);
    // Types other than int32 and string keep only their type; a bool or double result leaves
    // number at 0.
    if (result.type != kString) return result;

    char* characters = readAt<char*>(variant, offsets::kVariantValue);
    const uint32_t length = readAt<uint32_t>(variant, offsets::kStringLength);
    result.textNull = characters == nullptr;
    if (!characters) {
        // A null character pointer is accepted only with a declared length of 0.
        EXPECT_EQ(length, 0u) << "a text without characters declares a length";
        return result;
    }
    // Counts only texts that came with a character pointer, so tests can set this against
    // allocations().
    ++textsWithCharacters_;
    // The pointer must be a block memAlloc handed out and that is not yet freed.
    const auto block = blocks_.find(characters);
    if (block == blocks_.end()) {
        ADD_FAILURE() << "text result not in memalloc memory";
        return result;
    }
    // The block must be exactly the text plus its terminator: a 5-character result needs a 6-byte
    // block.
    EXPECT_EQ(block->second, length + 1) << "memalloc block is not the text and its terminator";
    EXPECT_EQ(characters[length], '\0') << "text result not terminated";
    // An empty text must come back as a null pointer, not as a one-byte block.
    EXPECT_GT(length, 0u) << "empty text handed over in a block";
    result.text.assign(characters, length);
    // The browser releases a script value's characters once the page has them.
    BrowserCallbacks::memFree(characters);
    return result;
}

}  // namespace nptest
