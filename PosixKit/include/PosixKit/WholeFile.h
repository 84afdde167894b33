// Whole-file reads, and writes that carry on until every byte is out.
#pragma once

#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace PosixKit {

// The whole content of `path` (any kind of file, as a pipe named on a command line);
// false when it cannot be opened or a read fails.
bool ReadWholeFile(const std::string& path, std::string& content);

// As ReadWholeFile, but only a regular file is read and a FIFO in its place never blocks;
// a file longer than `maxSize` bytes is refused (errno EFBIG): on its size, before any
// read, or once that many bytes came from a file still growing. `content` is empty
// after any failure.
bool ReadRegularFile(const std::string& path, std::string& content, size_t maxSize = SIZE_MAX);

// As ReadRegularFile, but a symbolic link, or a file with a second hard link (a name
// elsewhere that reaches the same content), is refused too (errno ELOOP); `status` is
// that of the file read, for checks of its owner and mode.
bool ReadOwnRegularFile(const std::string& path, std::string& content, struct stat& status, size_t maxSize = SIZE_MAX);

// write(2) until all `size` bytes are out, retrying after a signal; false on an error
// (errno set) or a write that takes nothing.
bool WriteAll(int fd, const void* data, size_t size);
bool WriteAll(int fd, const std::string& content);

// WriteAll for a socket: a peer that has gone gives EPIPE, never SIGPIPE.
bool SendAll(int socket, const void* data, size_t size);

}  // namespace PosixKit
