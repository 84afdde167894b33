// How files are opened where others may write: every descriptor is close-on-exec;
// a file opened for writing or creation in a directory anyone may write (such as
// /tmp) is opened without following a final symbolic link and only if it is a
// regular file, so a planted link or FIFO can neither redirect nor block us.
// Every function returns -1 (or NULL) with errno set on failure; a refused link,
// FIFO or directory gives ELOOP.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdio>
#include <string_view>

namespace PosixKit {

bool InWorldWritableDirectory(const char* path);

// open(2) that accepts only a regular file and never blocks on a FIFO while it
// looks; O_NONBLOCK stays on only when `flags` asks for it. Add O_NOFOLLOW to
// `flags` to refuse a link. `status` (when not NULL) receives the file's stat.
int OpenRegularFile(const char* path, int flags, mode_t mode = 0666, struct stat* status = nullptr);

// open(2) with the shared-directory rule above.
int OpenFile(const char* path, int flags, mode_t mode = 0666);

// A log or trace file shared between processes, opened for appending (created with
// `mode` under the umask), never through a link and only when regular, wherever it is. A file
// with more than one hard link, or (for root) one another user owns, is refused too.
// `created` (when not NULL) tells whether this call made the file: exactly one of
// racing openers learns it did. A file this call makes appears at its name already
// holding `firstBytes` (a byte-order mark), so no other opener's line comes before them.
int OpenSharedAppend(const char* path, bool* created, mode_t mode = 0666, std::string_view firstBytes = {});

// True when `path`, its final link not followed, names the file `opened` describes (as
// fstat gave it); `named` (when not NULL) receives what lstat found there.
bool NamesFile(const char* path, const struct stat& opened, struct stat* named = nullptr);

// `fd` wrapped in a stream; on failure `fd` is closed and NULL returned.
FILE* StreamFromFd(int fd, const char* streamMode);

// OpenFile() wrapped in a stream with `streamMode`.
FILE* OpenStream(const char* path, int flags, const char* streamMode);

}  // namespace PosixKit
