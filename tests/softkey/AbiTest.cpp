// The binary contract with the provider: each operation sits at its numbered vtable
// slot (checked by calling raw indexes on objects compiled in another translation unit
// and on the real provider), and the records keep their sizes and offsets.
#include "AbiProbe.h"
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <cstddef>

using namespace sktest;

namespace {

// Calls vtable entry `slot` of `object` with the given signature.
template <typename R, typename... Args>
R callSlot(void* object, int slot, Args... args) {
    // The first pointer-sized word of the object is read as its vtable, and the entry is called as
    // a plain function with the object as its first argument, which matches how the Itanium C++
    // ABI used by GCC passes this.
    void** table = *static_cast<void***>(object);
    // Arguments go by value in the listed types, so a test must pass pointer or int types of the
    // same size the real method takes.
    return reinterpret_cast<R (*)(void*, Args...)>(table[slot])(object, args...);
}

class Abi : public ::testing::Test {
protected:
    // Destroying the probes after each test gives the next test an empty buffer and list.
    void TearDown() override { abiprobe::releaseAll(); }
    // Calls `call` and expects the probe to have been reached through `slot`.
    template <typename Call>
    void expectSlot(int slot, Call call) {
        // Resetting to -1 first makes a call that reaches no probe fail, instead of passing on the
        // value left by the previous call.
        abiprobe::lastSlot = -1;
        call(slot);
        EXPECT_EQ(abiprobe::lastSlot, slot);
    }
};

TEST_F(Abi, SmartObjectSlotsComeFirst) {
    for (void* object : {static_cast<void*>(abiprobe::deviceManager()), static_cast<void*>(abiprobe::certUI()),
                         static_cast<void*>(abiprobe::auxClass()), static_cast<void*>(abiprobe::callQueue())}) {
        // Each of the four Counted-based objects must have Destroy, AddRef and Release at slots 0,
        // 1 and 2.
        expectSlot(0, [&](int s) { callSlot<void>(object, s); });
        expectSlot(1, [&](int s) { callSlot<ULONG>(object, s); });
        expectSlot(2, [&](int s) { callSlot<ULONG>(object, s); });
    }
}

TEST_F(Abi, DeviceManagerSlots) {
    void* dm = abiprobe::deviceManager();
    // The argument values are ignored by the probes. Only their types matter, so that each call
    // passes arguments shaped like the real method's.
    expectSlot(3, [&](int s) { callSlot<ULONG, BOOL>(dm, s, FALSE); });
    expectSlot(4, [&](int s) { callSlot<ULONG, void*>(dm, s, nullptr); });
    expectSlot(7, [&](int s) { callSlot<ULONG, void*, void*>(dm, s, nullptr, nullptr); });
    expectSlot(10, [&](int s) {
        // Enum parameters are passed as int, which is the size the real method receives them at.
        callSlot<ULONG, int, const char*, int, const char*, const char*, void*>(dm, s, 1, "", 2, "", "", nullptr);
    });
    expectSlot(
        18, [&](int s) { callSlot<ULONG, void*, int, BYTE*, DWORD, void*>(dm, s, nullptr, 4, nullptr, 0, nullptr); });
    expectSlot(19, [&](int s) {
        callSlot<ULONG, void*, int, BOOL, BOOL, BYTE*, DWORD, void*>(dm, s, nullptr, 4, 0, 0, nullptr, 0, nullptr);
    });
    expectSlot(58, [&](int s) { callSlot<void, ULONG>(dm, s, 1); });
    expectSlot(60, [&](int s) { callSlot<ULONG, void*, BOOL>(dm, s, nullptr, TRUE); });
    expectSlot(66, [&](int s) { callSlot<ULONG, BOOL>(dm, s, TRUE); });
    expectSlot(67, [&](int s) { callSlot<ULONG, int, wchar_t*, void*>(dm, s, 2, nullptr, nullptr); });
    expectSlot(68, [&](int s) { callSlot<int>(dm, s); });
}

TEST_F(Abi, DialogAuxiliaryAndJournalSlots) {
    void* ui = abiprobe::certUI();
    expectSlot(3, [&](int s) { callSlot<ULONG, void*>(ui, s, nullptr); });
    expectSlot(4, [&](int s) { callSlot<ULONG, BOOL, void*, void*>(ui, s, FALSE, nullptr, nullptr); });
    expectSlot(5, [&](int s) { callSlot<ULONG, BOOL>(ui, s, TRUE); });
    expectSlot(
        9, [&](int s) { callSlot<ULONG, void*, BYTE*, DWORD*>(abiprobe::auxClass(), s, nullptr, nullptr, nullptr); });
    void* journal = abiprobe::callQueue();
    expectSlot(3, [&](int s) { callSlot<ULONG, BOOL, BOOL>(journal, s, TRUE, TRUE); });
    expectSlot(4, [&](int s) { callSlot<ULONG>(journal, s); });
    expectSlot(5, [&](int s) { callSlot<const wchar_t*>(journal, s); });
}

TEST_F(Abi, FactoryInterfaceSlots) {
    void* binding = abiprobe::usbKeyClass();
    // The probe ignores the value 101. Only the call through slot 0 is checked.
    expectSlot(0, [&](int s) { callSlot<void*, int>(binding, s, 101); });
    for (int slot : {1, 2, 3, 4, 5, 6, 7}) expectSlot(slot, [&](int s) { callSlot<void*>(binding, s); });
    for (int slot : {8, 9, 10}) expectSlot(slot, [&](int s) { callSlot<void*, void*>(binding, s, nullptr); });
    expectSlot(11, [&](int s) { callSlot<void*, void*, void*, void*>(binding, s, nullptr, nullptr, nullptr); });
}

TEST_F(Abi, BufferSlots) {
    void* buffer = abiprobe::buffer();
    // Alloc(16) makes GetSize report 16. ReAlloc(4) then shrinks the buffer before SetBuffer
    // writes "abcd" and AppendBuffer adds "ab", making six bytes.
    ASSERT_NE((callSlot<void*, DWORD>(buffer, 0, 16)), nullptr);  // Alloc
    EXPECT_EQ(callSlot<DWORD>(buffer, 6), 16UL);                  // GetSize
    ASSERT_NE((callSlot<void*, DWORD>(buffer, 1, 4)), nullptr);   // ReAlloc
    const char text[] = "abcd";
    callSlot<void*, const void*, DWORD>(buffer, 4, text, 4);  // SetBuffer
    callSlot<void*, const void*, DWORD>(buffer, 3, text, 2);  // AppendBuffer
    char out[8] = {};
    // GetBuffer copies the 6 bytes into an 8-byte array that started zeroed, so out[6] ends the
    // string and "abcdab" compares equal.
    EXPECT_EQ((callSlot<DWORD, void*, DWORD>(buffer, 5, out, sizeof(out))), 6UL);  // GetBuffer
    EXPECT_STREQ(out, "abcdab");
    // GetAddress and GetBytes must return the same data pointer.
    EXPECT_EQ(callSlot<void*>(buffer, 7), static_cast<void*>(callSlot<BYTE*>(buffer, 8)));  // GetAddress, GetBytes
    callSlot<void>(buffer, 2);                                                              // Free
    // After Free the size is back to 0.
    EXPECT_EQ(callSlot<DWORD>(buffer, 6), 0UL);
}

TEST_F(Abi, ListSlots) {
    void* list = abiprobe::filterList();
    using Item = tag_VEK_CERT_FILTER_ITEM;
    const Item a(VEK_CERT_FILTER_SUBJECT_SN, L"A"), b(VEK_CERT_FILTER_EMAIL, L"B");
    // AddItem returns the count after the add, so adding a and then b gives 1 and then 2.
    EXPECT_EQ((callSlot<LONG, Item>(list, 0, a)), 1);  // AddItem
    EXPECT_EQ((callSlot<LONG, Item>(list, 0, b)), 2);
    EXPECT_EQ(callSlot<LONG>(list, 1), 2);  // GetCount
    Item copy;
    // A reference parameter travels as a pointer at the binary level. Index 1 copies b, so the
    // type read back is EMAIL.
    EXPECT_EQ((callSlot<LONG, int, Item*>(list, 3, 1, &copy)), 2);  // GetData (reference = pointer)
    EXPECT_EQ(copy.Type, VEK_CERT_FILTER_EMAIL);
    EXPECT_EQ((callSlot<Item*, int>(list, 4, 0)->Type), VEK_CERT_FILTER_SUBJECT_SN);  // GetItem
    EXPECT_EQ((callSlot<Item*, int>(list, 7, 1)->Type), VEK_CERT_FILTER_EMAIL);       // operator[]
    // Removing a leaves one item, and RemoveItem(0) then removes b, bringing the count to 0. The
    // test then adds a again so that Clear has something to empty.
    callSlot<void, const Item*>(list, 6, &a);                                         // RemoveItem(const T&)
    EXPECT_EQ(callSlot<LONG>(list, 1), 1);
    callSlot<void, int>(list, 5, 0);  // RemoveItem(int)
    EXPECT_EQ(callSlot<LONG>(list, 1), 0);
    callSlot<LONG, Item>(list, 0, a);
    callSlot<void>(list, 2);  // Clear
    EXPECT_EQ(callSlot<LONG>(list, 1), 0);
}

TEST_F(Abi, RecordLayouts) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // These sizes and offsets are fixed by the provider's binary, so any change to these records
    // breaks every caller across the boundary.
    EXPECT_EQ(sizeof(tag_VEK_CERT_INFO), 624u);
    EXPECT_EQ(sizeof(tag_VEK_CERT_FILTER_ITEM), 36u);
    EXPECT_EQ(sizeof(tag_VEK_PIN_INFO), 12u);
    EXPECT_EQ(sizeof(tag_VEK_P1_TO_P7_PARAM), 56u);
    EXPECT_EQ(sizeof(tag_VEK_KEY_INFO_EX), 1100u);
    const struct {
        size_t actual, expected;
    } offsets[] = {
        {offsetof(tag_VEK_CERT_INFO, SubjectCN), 32},          {offsetof(tag_VEK_CERT_INFO, IssuerReverseDN), 160},
        {offsetof(tag_VEK_CERT_INFO, ExpiredInfo), 240},       {offsetof(tag_VEK_CERT_INFO, SubjectEmail), 288},
        {offsetof(tag_VEK_CERT_INFO, AsymmAlg), 324},          {offsetof(tag_VEK_CERT_INFO, SM2HashALg), 332},
        {offsetof(tag_VEK_CERT_INFO, KeySpec), 336},           {offsetof(tag_VEK_CERT_INFO, Version), 384},
        {offsetof(tag_VEK_CERT_INFO, DeviceName), 480},        {offsetof(tag_VEK_CERT_INFO, AdminPin), 544},
        {offsetof(tag_VEK_CERT_INFO, DeviceHandle), 584},      {offsetof(tag_VEK_PIN_INFO, PinMaxLen), 4},
        {offsetof(tag_VEK_PIN_INFO, MaxRetryCount), 8},        {offsetof(tag_VEK_P1_TO_P7_PARAM, HashAlg), 4},
        {offsetof(tag_VEK_P1_TO_P7_PARAM, OrgDataLen), 16},    {offsetof(tag_VEK_P1_TO_P7_PARAM, P1DataBuffer), 24},
        {offsetof(tag_VEK_P1_TO_P7_PARAM, P1DataLen), 32},     {offsetof(tag_VEK_P1_TO_P7_PARAM, CertBuffer), 40},
        {offsetof(tag_VEK_KEY_INFO_EX, InterfaceLibName), 12}, {offsetof(tag_VEK_KEY_INFO_EX, LibVersion), 1036},
        {offsetof(tag_VEK_KEY_INFO_EX, PVIDEnable), 1064},     {offsetof(tag_VEK_KEY_INFO_EX, PVID), 1068},
    };
#pragma GCC diagnostic pop
    // Each offset is checked separately, so every mismatch gets its own failure.
    for (const auto& o : offsets) EXPECT_EQ(o.actual, o.expected);
}

// The real provider: each slot, called by index, reaches the operation the journal names.
class ProviderAbi : public StoreTest {};

TEST_F(ProviderAbi, DeviceManagerSlotsReachTheirOperations) {
    CSmartObjPtr<IVEKCallQueue> journal;
    journal = SoftKeyProvider::shared().newCallQueue();
    journal->Enable(TRUE, FALSE);
    IVEKDeviceManager* dm = manager();  // AddKeyEx (60) and Initialize (4) through the interface
    tag_VEK_CERT_INFO rec = record(dm, "rsa");
    // Clearing here drops the entries from manager() and record(), so the journal holds only the
    // eleven calls made by index, in call order.
    journal->Clear();
    CertList certs;
    CSmartBuffer buffer;
    BYTE data[] = {1};
    wchar_t pin[] = L"1234";
    const std::string serial = narrow(rec.SerialNumber);
    callSlot<ULONG, BOOL>(dm, 3, FALSE);
    callSlot<ULONG, void*>(dm, 4, SoftKeyProvider::shared().binding());
    callSlot<ULONG, void*, void*>(dm, 7, nullptr, &certs);
    callSlot<ULONG, int, const char*, int, const char*, const char*, void*>(dm, 10, 1, serial.c_str(), 2, "1234",
                                                                            nullptr, nullptr);
    // SetPinCode is called before the two signing slots, and both of those calls are expected to
    // return 0.
    callSlot<ULONG, int, wchar_t*, void*>(dm, 67, 2, pin, &rec);
    EXPECT_EQ((callSlot<ULONG, void*, int, BYTE*, DWORD, void*>(dm, 18, &rec, 4, data, 1, &buffer)), 0UL);
    EXPECT_EQ((callSlot<ULONG, void*, int, BOOL, BOOL, BYTE*, DWORD, void*>(dm, 19, &rec, 4, 1, 1, data, 1, &buffer)),
              0UL);
    callSlot<void, ULONG>(dm, 58, 1);
    callSlot<ULONG, void*, BOOL>(dm, 60, &defaultKeys_, TRUE);
    callSlot<ULONG, BOOL>(dm, 66, TRUE);
    // GetPinRetryTimes through slot 68 must return 5.
    EXPECT_EQ(callSlot<int>(dm, 68), 5);
    const std::string text = reinterpret_cast<const char*>(journal->Get());
    const char* expected[] = {"EnablePinStatusCheck(",
                              "Initialize(",
                              "GetCertList(",
                              "KeyPinCodeHandleByCertSN(op=1",
                              "SetPinCode(",
                              "P1Sign(",
                              "P7Sign(",
                              "SetKeyCheckTime(1)",
                              "AddKeyEx(keys=2)",
                              "SetForcePinDialog(1)",
                              "GetPinRetryTimes()"};
    std::vector<std::string> lines;
    // Splitting on '\n' drops a last line that has no newline, so every journal entry must end
    // with one for the count to match.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), sizeof(expected) / sizeof(expected[0])) << text;
    // rfind with position 0 tests for a prefix, so only the start of each line is compared.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
}

TEST_F(ProviderAbi, DialogAndAuxiliarySlots) {
    CSmartObjPtr<IVEKCallQueue> journal;
    journal = SoftKeyProvider::shared().newCallQueue();
    journal->Enable(TRUE, FALSE);
    CSmartObjPtr<IVEKKeyDisplayCertUIEx> ui;
    ui = SoftKeyProvider::shared().newCertUI();
    CSmartObjPtr<IVEKKeyAuxClass> aux(SoftKeyProvider::shared().newAuxClass());
    CertList shown, chosen;
    callSlot<ULONG, void*>(static_cast<IVEKKeyDisplayCertUIEx*>(ui), 3, &shown);
    callSlot<ULONG, BOOL, void*, void*>(static_cast<IVEKKeyDisplayCertUIEx*>(ui), 4, FALSE, &shown, &chosen);
    callSlot<ULONG, BOOL>(static_cast<IVEKKeyDisplayCertUIEx*>(ui), 5, TRUE);
    DWORD size = 0;
    // Null buffers with a size pointer are expected to give kInvalidParameter, and the journal
    // records this call as size_query=1.
    EXPECT_EQ((callSlot<ULONG, void*, BYTE*, DWORD*>(aux.operator->(), 9, nullptr, nullptr, &size)),
              VekError::kInvalidParameter);
    // The journal records each call with its result code, in the order the slots were called.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(journal->Get())),
              "RefreshDisplayCerts() = 0x00000000\nDisplayUI(certs=0) = 0xE0000002\n"
              "EnableSingleCertSkipUI(1) = 0x00000000\nAssembleP1DataToP7Data(size_query=1) = 0xE0000003\n");
    // Calling Clear through slot 4 empties the journal, so slot 5 then returns empty text. Slot 3
    // is Enable.
    void* raw = static_cast<IVEKCallQueue*>(journal);
    EXPECT_EQ((callSlot<ULONG>(raw, 4)), 0UL);  // Clear
    EXPECT_STREQ(reinterpret_cast<const char*>(callSlot<const wchar_t*>(raw, 5)), "");
    EXPECT_EQ((callSlot<ULONG, BOOL, BOOL>(raw, 3, FALSE, FALSE)), 0UL);
}

}  // namespace
