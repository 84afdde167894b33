// How this layer opens files: every descriptor is close-on-exec, and a file opened
// for writing or creation in a directory anyone may write (such as /tmp) is opened
// without following a final symbolic link and only if it is a regular file, so a
// planted link or FIFO can neither redirect nor block us.
#pragma once

#include <stdio.h>
#include <sys/types.h>

namespace vek {

bool inWorldWritableDirectory(const char* path);

// open(2) with the rules above; -1 and errno on failure.
int openFile(const char* path, int flags, mode_t mode = 0666);

// openFile() wrapped in a stream with `streamMode`; NULL and errno on failure.
FILE* openStream(const char* path, int flags, const char* streamMode);

// Adds the execute bits for owner, group and others, as "chmod +x" does.
bool addExecuteBits(int fd);

}  // namespace vek
