// File helpers of the token store, as thin calls to the POSIX kit: whole-file reads,
// atomic 0600 replacement, advisory locks shared between processes, and directory
// listings.
#pragma once

#include "PosixKit/FileLock.h"
#include "PosixKit/Listing.h"
#include "PosixKit/Replace.h"
#include "PosixKit/Secret.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <string>
#include <vector>

namespace softkey {

// Every file of the store is private to its owner.
constexpr mode_t kStoreFileMode = 0600;

// The largest file the software key reads whole: the store's files (state, token.ini,
// ui.conf, certificates and keys) and the tool's inputs are small, so a larger one is
// refused at once rather than read, copied and parsed under the device lock.
constexpr size_t kMaxFileSize = 1 << 20;

using PosixKit::FileLock;
using PosixKit::Secret;
using PosixKit::StagedFiles;  // made with kStoreFileMode

// Whole regular file of at most kMaxFileSize bytes; false when it cannot be read, is
// larger (errno EFBIG) or is no regular file (a FIFO planted there is refused, never
// waited on).
bool readWholeFile(const std::string& path, std::string& content);

// Replaces `path` atomically with a synced file of mode kStoreFileMode.
bool replaceFile(const std::string& path, const std::string& content);

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool makeDirectory(const std::string& path);  // 0700; true when it exists afterwards
bool removeFile(const std::string& path);

// Anyone who may write a directory of the store may plant links and files in it, so
// such a directory is refused: the error text, or "" for a directory only its owner
// writes (or one that does not exist).
std::string writableByOthers(const std::string& dir, const std::string& what);

// Removes the temporaries a process killed while staging files left in `dir`. Only
// while holding the lock every writer of `dir` takes.
void removeTemporaries(const std::string& dir);

bool endsWith(const std::string& text, const std::string& suffix);

// Names of the sub-directories, sorted; hidden names are skipped.
std::vector<std::string> listDirectories(const std::string& path);
// Names of the regular files ending in `suffix`, sorted; hidden names are skipped.
std::vector<std::string> listFiles(const std::string& path, const std::string& suffix);

// The names listDirectories or listFiles (no suffix) gives for the directory `status`
// describes, each ended by '\0': a listing as a FileVersion keeps it. False when `path`
// is no directory; `stampCovers` is cleared when an entry's kind came from a stat.
bool readListing(const std::string& path, const struct stat& status, PosixKit::EntryKind kind, std::string& content,
                 bool& stampCovers);
// The names of such a listing.
std::vector<std::string> splitListing(const std::string& content);

}  // namespace softkey
