// HeapAlloc and friends over malloc, with sizes kept in the registry.
#include "HeapRegistry.h"
#include "VekHeap.h"

#include <cstdlib>
#include <cstring>

using vek::HeapRegistry;

namespace {
// Initialise the registry (and its fork handlers) when the library loads.
const bool g_registryReady = (HeapRegistry::instance(), true);
}  // namespace

LPVOID HeapAlloc(HANDLE, DWORD, SIZE_T dwBytes) {
    void* block = std::malloc(dwBytes ? dwBytes : 1);
    if (!block) return nullptr;
    std::memset(block, 0, dwBytes);
    HeapRegistry::instance().insert(block, dwBytes);
    return block;
}

SIZE_T HeapSize(HANDLE, DWORD, LPCVOID lpMem) {
    if (!lpMem) return 0;
    return HeapRegistry::instance().search(lpMem);
}

BOOL HeapFree(HANDLE, DWORD, LPVOID lpMem) {
    if (!lpMem) return FALSE;
    // Forget the record before the allocator may hand the address out again.
    HeapRegistry::instance().erase(lpMem);
    std::free(lpMem);
    return TRUE;
}

LPVOID HeapReAlloc(HANDLE, DWORD, LPVOID lpMem, SIZE_T dwBytes) {
    if (!lpMem) return nullptr;
    auto& registry = HeapRegistry::instance();
    // The record goes first: once realloc moves the block, another thread may be
    // handed the old address and record it.
    const size_t oldLength = registry.search(lpMem);
    registry.erase(lpMem);
    // realloc(p, 0) would free p; keep at least one byte and record 0.
    void* block = std::realloc(lpMem, dwBytes ? dwBytes : 1);
    if (!block) {
        registry.insert(lpMem, oldLength);  // the caller still owns the old block
        return nullptr;
    }
    registry.insert(block, dwBytes);
    return block;
}

HANDLE GetProcessHeap(void) { return nullptr; }

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

void list_insert(void* list, void* ptr, SIZE_T dwBytes) {
    if (list && ptr) HeapRegistry::instance().insert(ptr, dwBytes);
}

SIZE_T list_search(void* list, LPCVOID lpMem) {
    if (!list || !lpMem) return 0;
    return HeapRegistry::instance().search(lpMem);
}

void list_delete(void* list, void* ptr) {
    if (list && ptr) HeapRegistry::instance().erase(ptr);
}
