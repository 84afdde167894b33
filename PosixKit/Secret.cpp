#include "PosixKit/Secret.h"

#include <cstring>

namespace PosixKit {

void Wipe(void* data, size_t size) {
    if (data && size > 0) explicit_bzero(data, size);
}

}  // namespace PosixKit
