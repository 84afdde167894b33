#include "PosixKit/Secret.h"

#include <alloca.h>

#include <cstring>

namespace PosixKit {

void Wipe(void* data, size_t size) {
    if (data && size > 0) explicit_bzero(data, size);
}

// Not inlined, so its alloca lies below the caller's frame, over the frames of the
// calls the caller made.
__attribute__((noinline)) void WipeStack(size_t size) { Wipe(alloca(size), size); }

}  // namespace PosixKit
