#include "VekAppendFile.h"

#include "PosixKit/SharedOpen.h"

#include <cerrno>

namespace VekAppendFile {

FILE* Open(const char* path, bool* created) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    bool isNew = false;
    FILE* stream = PosixKit::StreamFromFd(PosixKit::OpenSharedAppend(path, &isNew), "a+");
    if (!stream) return nullptr;
    setvbuf(stream, nullptr, _IONBF, 0);
    if (created) *created = isNew;
    return stream;
}

}  // namespace VekAppendFile
