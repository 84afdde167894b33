// The binary contract with the crypto provider: record sizes and layouts, and a
// separately built library that drives our objects through raw virtual-table slots.
#include "ParsePacket.h"
#include "SmartBuffer.h"
#include "SmartList.h"
#include "SmartObject.h"
#include "TestSupport.h"
#include "VEKCritical.h"
#include "VEKCstring.h"
#include "VekString.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

// Both members are compared, so a list round trip through the library can be checked field by
// field.
struct ProbeRecord {
    LONG id;
    DWORD32 tag;
    bool operator==(const ProbeRecord& o) const { return id == o.id && tag == o.tag; }
};

// These sizes and offsets must hold exactly, or an object built here is misread on the other side.
static_assert(sizeof(DWORD) == 8, "DWORD is 8 bytes across the boundary");
static_assert(sizeof(IBuffer) == 8 && sizeof(CSmartBuffer) == 16, "buffer: vtable pointer + block");
static_assert(sizeof(IVekStringT<wchar_t>) == 8 && sizeof(CVekStringW) == 32, "wide text record");
static_assert(sizeof(ISmartList<ProbeRecord>) == 8 &&
                  sizeof(CSmartList<ProbeRecord>) == 8 + sizeof(std::vector<ProbeRecord>),
              "list: vtable pointer + vector");
static_assert(sizeof(ISmartObject) == 8, "object interface: vtable pointer only");
static_assert(sizeof(CSmartObjPtr<ISmartObject>) == 16, "smart pointer: vtable pointer + object");
static_assert(sizeof(CVEKCritical) == 8 + sizeof(pthread_mutex_t), "lock: vtable pointer + mutex");
static_assert(sizeof(CString) == 8 && sizeof(CStringA) == 8, "strings are one pointer");
static_assert(sizeof(CStringData) == 16 + sizeof(pthread_mutex_t) && sizeof(CstringDataA) == sizeof(CStringData),
              "string header: count, two lengths, lock record");
static_assert(offsetof(CStringData, nRefs) == 0 && offsetof(CStringData, nDataLength) == 8 &&
                  offsetof(CStringData, nAllocLength) == 12 && offsetof(CStringData, cslock) == 16,
              "string header field order");
static_assert(sizeof(VEK_Packet_TLV) == 16, "TLV record");

namespace {

// Deriving from the string type gives access to its protected members, so their byte offsets from
// the object start can be measured.
struct Layout : CVekStringW {
    size_t pStr() const { return distance(&m_pStr); }
    size_t buffer() const { return distance(&m_smString); }
    size_t distance(const void* member) const {
        return static_cast<size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(this));
    }
};

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every symbol at load time, so a library that cannot be bound fails in
        // SetUp rather than partway through a test.
        handle_.reset(dlopen(vektest::builtFile("libvek_abi_probe.so").c_str(), RTLD_NOW | RTLD_LOCAL));
        ASSERT_TRUE(handle_) << dlerror();
    }

    template <typename Arg>
    int call(const char* name, Arg* object) {
        // Each probe takes the object through its interface pointer and returns 0 on success; a
        // missing symbol fails the test and returns -1 instead of calling through null.
        auto fn = reinterpret_cast<int (*)(Arg*)>(dlsym(handle_.get(), name));
        EXPECT_NE(fn, nullptr) << name;
        return fn ? fn(object) : -1;
    }

private:
    struct Closer {
        void operator()(void* h) const { dlclose(h); }
    };
    // The deleter closes the library when the fixture is destroyed, after each test.
    std::unique_ptr<void, Closer> handle_;
};

TEST_F(Probe, TextRecordLayout) {
    const Layout record;
    // The text pointer follows the 8-byte vtable pointer directly, and the buffer comes next at
    // 16, within the 32-byte record.
    EXPECT_EQ(record.pStr(), 8u);
    EXPECT_EQ(record.buffer(), 16u);
}

TEST_F(Probe, BufferThroughSlots) {
    CSmartBuffer buffer;
    ASSERT_EQ(call<IBuffer>("probe_buffer_fill", &buffer), 0);
    // The probe writes 12 bytes through the buffer's slots, and they must be visible here through
    // the normal methods.
    ASSERT_EQ(buffer.GetSize(), 12u);
    EXPECT_EQ(std::memcmp(buffer.GetAddress(), "ABCDEFGHIJKL", 12), 0);
    ASSERT_EQ(call<IBuffer>("probe_buffer_reset", &buffer), 0);
    // After reset through the slots, the block is gone and the address is null.
    EXPECT_EQ(buffer.GetAddress(), nullptr);
}

TEST_F(Probe, WideTextThroughSlots) {
    CVekStringW text;
    text.AddString(L"ab");
    ASSERT_EQ(call<IVekStringT<wchar_t>>("probe_string_append", &text), 0);
    // The probe appends "cd" to "ab"; the length must follow the text.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(text)), L"abcd");
    EXPECT_EQ(text.GetSize(), 4);
    ASSERT_EQ(call<IVekStringT<wchar_t>>("probe_string_empty", &text), 0);
    EXPECT_EQ(text.GetSize(), 0);
}

TEST_F(Probe, ListThroughSlots) {
    CSmartList<ProbeRecord> list;
    ASSERT_EQ(call<ISmartList<ProbeRecord>>("probe_list", &list), 0);
    ASSERT_EQ(list.GetCount(), 1);
    // The one record that the probe adds must arrive with both fields intact.
    EXPECT_EQ(list[0].id, 2);
    EXPECT_EQ(list[0].tag, 20u);
    ASSERT_EQ(call<ISmartList<ProbeRecord>>("probe_list_clear", &list), 0);
    EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
