// Opening a shared, append-only text file (the logs and the pipe trace) in a
// world-writable directory: a symlink planted at the path is never followed.
#pragma once

#include <cstdio>
#include <string_view>

namespace VekAppendFile {

// An unbuffered "a+" stream on `path` (so each write is one append system call and
// writers in other processes never split it), or NULL with errno set. The file is
// created when missing; a file this call creates appears at its name already holding
// `firstBytes`.
FILE* Open(const char* path, std::string_view firstBytes = {});

}  // namespace VekAppendFile
