// Opening a shared, append-only text file (the logs and the pipe trace) in a
// world-writable directory: a symlink planted at the path is never followed.
#pragma once

#include <cstdio>

namespace VekAppendFile {

// An unbuffered "a+" stream on `path` (so each write is one append system call and
// writers in other processes never split it), or NULL with errno set. The file is
// created when missing; `created` (may be NULL) tells whether this call created it.
FILE* Open(const char* path, bool* created);

}  // namespace VekAppendFile
