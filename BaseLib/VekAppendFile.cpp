/*
 * Opens a named file for appending through the shared-open helper, handing firstBytes to it, and
 * wraps the descriptor in an unbuffered stdio stream.
 */
#include "VekAppendFile.h"

#include "PosixKit/SharedOpen.h"

#include <cerrno>

namespace VekAppendFile {

FILE* Open(const char* path, std::string_view firstBytes) {
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    FILE* stream = PosixKit::StreamFromFd(PosixKit::OpenSharedAppend(path, nullptr, 0666, firstBytes), "a+");
    if (!stream) return nullptr;
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace VekAppendFile
