// CSmartBuffer over the compatibility layer's heap; every operation goes through the
// virtual table so a provider-side override sees the same calls.
#include "SmartBuffer.h"

#include "VekHeap.h"

#include <cstring>
#include <vector>

namespace {

// True only for a non-null block with p in the half-open range [block, block + size).
bool insideBlock(const void* p, const void* block, DWORD size) {
    const BYTE* q = static_cast<const BYTE*>(p);
    const BYTE* start = static_cast<const BYTE*>(block);
    return block && q >= start && q < start + size;
}

}  // namespace

CSmartBuffer::CSmartBuffer() : m_pBuffer(nullptr) {}

// m_pBuffer starts null so the assignment's SetBuffer reaches Alloc for a fresh block.
CSmartBuffer::CSmartBuffer(const CSmartBuffer& other) : m_pBuffer(nullptr) { *this = other; }

// Qualified so this class's Free runs, not an override, during destruction.
CSmartBuffer::~CSmartBuffer() { CSmartBuffer::Free(); }

void* CSmartBuffer::Alloc(DWORD dwSize) {
    // Any old block and its contents go first; a size of 0 then leaves the buffer empty and
    // returns null.
    Free();
    if (dwSize == 0) return nullptr;
    m_pBuffer = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, dwSize);
    return m_pBuffer;
}

void* CSmartBuffer::ReAlloc(DWORD dwSize) {
    if (!m_pBuffer) return Alloc(dwSize);
    if (dwSize == 0) {
        Free();
        return nullptr;
    }
    // HEAP_ZERO_MEMORY zeroes only the bytes added when the block grows.
    void* block = HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_pBuffer, dwSize);
    if (!block) {
        // The heap keeps the old block on failure; the buffer ends up empty.
        Free();
        return nullptr;
    }
    m_pBuffer = block;
    return m_pBuffer;
}

void CSmartBuffer::Free() {
    if (!m_pBuffer) return;
    HeapFree(GetProcessHeap(), 0, m_pBuffer);
    m_pBuffer = nullptr;
}

void* CSmartBuffer::AppendBuffer(const void* pBuffer, DWORD dwSize) {
    // Nothing to add leaves the buffer as it is and returns its current address.
    if (!pBuffer || dwSize == 0) return GetAddress();
    const DWORD oldSize = GetSize();
    if (insideBlock(pBuffer, m_pBuffer, oldSize)) {
        // The block may move while it grows.
        const BYTE* source = static_cast<const BYTE*>(pBuffer);
        std::vector<BYTE> copy(source, source + dwSize);
        return AppendBuffer(copy.data(), dwSize);
    }
    // Unsigned wrap check: the sum is smaller than oldSize only when it overflowed.
    if (oldSize + dwSize < oldSize) return nullptr;
    BYTE* block = static_cast<BYTE*>(ReAlloc(oldSize + dwSize));
    if (!block) return nullptr;
    std::memcpy(block + oldSize, pBuffer, dwSize);
    // Returns the start of the whole block, with the new bytes at offset oldSize.
    return block;
}

void* CSmartBuffer::SetBuffer(const void* pBuffer, DWORD dwSize) {
    // Setting a buffer to itself at its own size does nothing.
    if (pBuffer == m_pBuffer && dwSize == GetSize()) return m_pBuffer;
    if (pBuffer && dwSize && insideBlock(pBuffer, m_pBuffer, GetSize())) {
        const BYTE* source = static_cast<const BYTE*>(pBuffer);
        std::vector<BYTE> copy(source, source + dwSize);
        return SetBuffer(copy.data(), dwSize);
    }
    void* block = ReAlloc(dwSize);
    // A null pBuffer only resizes: added bytes are zero and old ones stay up to the new size; a
    // size of 0 frees the block.
    if (block && pBuffer) std::memcpy(block, pBuffer, dwSize);
    return block;
}

DWORD CSmartBuffer::GetBuffer(void* pBuffer, DWORD dwSize) {
    const DWORD size = GetSize();
    if (!pBuffer || !m_pBuffer || size == 0) return 0;
    const uintptr_t dst = reinterpret_cast<uintptr_t>(pBuffer);
    const uintptr_t src = reinterpret_cast<uintptr_t>(m_pBuffer);
    // A destination starting less than size bytes away in either direction could overlap the
    // block, so nothing is copied; otherwise min(size, dwSize) bytes go, 40 for a 100-byte block
    // into a 40-byte destination.
    const uintptr_t distance = dst > src ? dst - src : src - dst;
    if (distance < size) return 0;
    const DWORD count = size < dwSize ? size : dwSize;
    std::memcpy(pBuffer, m_pBuffer, count);
    return count;
}

// The size is asked of the heap each time rather than stored.
DWORD CSmartBuffer::GetSize() { return m_pBuffer ? HeapSize(GetProcessHeap(), 0, m_pBuffer) : 0; }

void* CSmartBuffer::GetAddress() { return m_pBuffer; }

BYTE* CSmartBuffer::GetBytes() { return static_cast<BYTE*>(m_pBuffer); }

// Exchanges only the block pointers; no bytes are copied or freed.
void CSmartBuffer::Swap(CSmartBuffer& other) noexcept {
    void* block = m_pBuffer;
    m_pBuffer = other.m_pBuffer;
    other.m_pBuffer = block;
}

CSmartBuffer& CSmartBuffer::operator=(const CSmartBuffer& other) {
    if (this == &other) return *this;
    // GetAddress and GetSize are not const, hence the cast.
    CSmartBuffer& source = const_cast<CSmartBuffer&>(other);
    SetBuffer(source.GetAddress(), source.GetSize());
    return *this;
}
