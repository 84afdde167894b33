// Plays the outside crypto provider: it knows the interfaces only by their public
// headers and calls every operation by raw virtual-table slot, as a separately
// compiled library would. Each probe returns 0 or the number of the first failed step.
#include "SmartBuffer.h"
#include "SmartList.h"
#include "VekString.h"

#include <cstring>
#include <cwchar>

#define PROBE_API extern "C" __attribute__((visibility("default")))

// Trivially copyable, so it travels by value in registers like a provider record would.
struct ProbeRecord {
    LONG id;
    DWORD32 tag;
    bool operator==(const ProbeRecord& o) const { return id == o.id && tag == o.tag; }
};

namespace {

template <typename R, typename... A>
R slot(void* object, int index, A... args) {
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<R (*)(void*, A...)>(table[index])(object, args...);
}

}  // namespace

// Leaves the buffer holding "ABCDEFGHIJKL".
PROBE_API int probe_buffer_fill(IBuffer* buffer) {
    BYTE* block = static_cast<BYTE*>(slot<void*>(buffer, 0, DWORD(8)));  // Alloc
    if (!block) return 1;
    std::memcpy(block, "ABCDEFGH", 8);
    if (!slot<void*>(buffer, 3, static_cast<const void*>("IJ"), DWORD(2))) return 2;     // AppendBuffer
    if (slot<DWORD>(buffer, 6) != 10) return 3;                                          // GetSize
    if (slot<void*>(buffer, 7) != static_cast<void*>(slot<BYTE*>(buffer, 8))) return 4;  // GetAddress, GetBytes
    char four[4] = {};
    if (slot<DWORD>(buffer, 5, static_cast<void*>(four), DWORD(4)) != 4) return 5;  // GetBuffer
    if (std::memcmp(four, "ABCD", 4) != 0) return 6;
    block = static_cast<BYTE*>(slot<void*>(buffer, 1, DWORD(12)));  // ReAlloc
    if (!block || slot<DWORD>(buffer, 6) != 12) return 7;
    if (std::memcmp(block, "ABCDEFGHIJ", 10) != 0) return 8;
    block[10] = 'K';
    block[11] = 'L';
    return 0;
}

// Sets "xyz", checks it, then frees: the buffer ends empty.
PROBE_API int probe_buffer_reset(IBuffer* buffer) {
    const BYTE* block =
        static_cast<const BYTE*>(slot<void*>(buffer, 4, static_cast<const void*>("xyz"), DWORD(3)));  // SetBuffer
    if (!block || std::memcmp(block, "xyz", 3) != 0) return 1;
    if (slot<DWORD>(buffer, 6) != 3) return 2;
    slot<void>(buffer, 2);  // Free
    if (slot<DWORD>(buffer, 6) != 0 || slot<void*>(buffer, 7) != nullptr) return 3;
    return 0;
}

// Appends "cd" to a string holding "ab" and reads the text where the layout puts it.
PROBE_API int probe_string_append(IVekStringT<wchar_t>* text) {
    if (slot<LONG>(text, 0, static_cast<const wchar_t*>(L"cd")) != 4) return 1;  // AddString
    const BYTE* record = reinterpret_cast<const BYTE*>(text);
    const wchar_t* pStr = *reinterpret_cast<const wchar_t* const*>(record + 8);   // m_pStr
    IBuffer* inner = reinterpret_cast<IBuffer*>(const_cast<BYTE*>(record + 16));  // m_smString
    if (!pStr || std::wcscmp(pStr, L"abcd") != 0) return 2;
    if (slot<void*>(inner, 7) != pStr) return 3;
    if (slot<DWORD>(inner, 6) != 5 * sizeof(wchar_t)) return 4;
    return 0;
}

PROBE_API int probe_string_empty(IVekStringT<wchar_t>* text) {
    slot<void>(text, 1);  // Empty
    const BYTE* record = reinterpret_cast<const BYTE*>(text);
    if (*reinterpret_cast<const wchar_t* const*>(record + 8) != nullptr) return 1;
    IBuffer* inner = reinterpret_cast<IBuffer*>(const_cast<BYTE*>(record + 16));
    if (slot<DWORD>(inner, 6) != sizeof(wchar_t)) return 2;
    return 0;
}

// Leaves the list holding the single record {2, 20}.
PROBE_API int probe_list(ISmartList<ProbeRecord>* list) {
    const ProbeRecord one{1, 10}, two{2, 20};
    if (slot<LONG>(list, 0, one) != 1) return 1;  // AddItem
    if (slot<LONG>(list, 0, two) != 2) return 2;
    if (slot<LONG>(list, 0, one) != 3) return 3;
    if (slot<LONG>(list, 1) != 3) return 4;  // GetCount
    ProbeRecord got{0, 0};
    if (slot<LONG>(list, 3, 1, &got) != 3 || !(got == two)) return 5;  // GetData
    ProbeRecord* first = slot<ProbeRecord*>(list, 4, 0);               // GetItem
    if (!first || !(*first == one)) return 6;
    first->tag = 11;                                      // written through the reference
    ProbeRecord* third = slot<ProbeRecord*>(list, 7, 2);  // operator[]
    if (!third || !(*third == one)) return 7;
    slot<void>(list, 5, -1);  // RemoveItem(int), out of range
    if (slot<LONG>(list, 1) != 3) return 8;
    slot<void>(list, 6, &one);  // RemoveItem(const T&): the first equal is now the third
    if (slot<LONG>(list, 1) != 2 || slot<ProbeRecord*>(list, 4, 0)->tag != 11) return 9;
    slot<void>(list, 5, 0);  // RemoveItem(int)
    if (slot<LONG>(list, 1) != 1) return 10;
    return 0;
}

// Empties the list through Clear.
PROBE_API int probe_list_clear(ISmartList<ProbeRecord>* list) {
    slot<void>(list, 2);
    return slot<LONG>(list, 1) == 0 ? 0 : 1;
}
