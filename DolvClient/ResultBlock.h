// The toolkit's two-call fetch of a text result into a new block that the caller of the
// export will own: the size query, a zeroed block of the reported size, the fetch. Each
// export names the allocator its contract promises, so the caller's deallocator matches.
#pragma once

#include "ClientState.h"
#include "VekErrorCodes.h"

#include <cstdlib>
#include <cstring>
#include <new>

// The allocators of the result blocks; each gives a zeroed block or NULL.
struct MallocBlock {
    static char* Allocate(size_t size) {
        char* block = static_cast<char*>(std::malloc(size));
        if (block) std::memset(block, 0, size);
        return block;
    }
    static void Release(char* block) { std::free(block); }
};

struct CallocBlock {
    static char* Allocate(size_t size) { return static_cast<char*>(std::calloc(size, 1)); }
    static void Release(char* block) { std::free(block); }
};

// The caller releases it with delete[].
struct ArrayBlock {
    static char* Allocate(size_t size) { return new (std::nothrow) char[size](); }
    static void Release(char* block) { delete[] block; }
};

// What a size query that reports no text (a length of 0 or less) gives.
enum class EmptyResult {
    kEmptyText,  // a one-byte block: the empty text
    kNull,       // NULL with last error 0
};

// getter(buffer, &length) is one toolkit getter on ghVekObject. The fetch gets the
// reported length, one more than the text it copies, so the block's last zero byte ends
// the text. A failed call stores the handle's code; a failed allocation the library's own.
template <typename Block, typename Getter>
char* FetchResult(Getter&& getter, EmptyResult empty) {
    int length = 0;
    if (getter(nullptr, &length) != 0) {
        StoreToolkitError();
        return nullptr;
    }
    if (length <= 0 && empty == EmptyResult::kNull) return nullptr;
    char* block = Block::Allocate(length > 0 ? static_cast<size_t>(length) : 1);
    if (!block) {
        StoreOwnError(VekError::kBufferTooSmall);
        return nullptr;
    }
    if (getter(block, &length) != 0) {
        StoreToolkitError();
        Block::Release(block);
        return nullptr;
    }
    return block;
}
