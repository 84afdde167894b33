// Replacing a file's whole content without ever leaving it half written: the new
// content goes to a temporary file beside it, is synced, and is renamed over it.
#pragma once

#include <string>
#include <sys/stat.h>

namespace vek {

// `original` (when not NULL) is the status of the file being replaced; its mode,
// owner and group are kept. A new file gets the mode open(2) gives 0666 under the
// process umask. Where the directory refuses a temporary file, an existing file is
// rewritten in place instead. False (errno set) on any failure; `path` is then
// untouched, except after a failed in-place rewrite.
bool replaceFile(const std::string& path, const std::string& content, const struct stat* original);

}  // namespace vek
