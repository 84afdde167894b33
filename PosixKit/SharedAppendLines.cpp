/*
 * Appends lines to a shared file through one kept descriptor, under a ForkHeldMutex. The
 * descriptor is reused only while the path is unchanged and still names the opened file with a
 * single link. Otherwise the file is reopened, so a rotated or replaced file is followed.
 */
#include "PosixKit/SharedAppendLines.h"

#include "PosixKit/SharedOpen.h"
#include "PosixKit/WholeFile.h"

namespace PosixKit {

SharedAppendLines::SharedAppendLines(mode_t mode) : mode_(mode) {}

bool SharedAppendLines::Append(const std::string& path, const std::string& line) {
    std::lock_guard<ForkHeldMutex> lock(mutex_);
    struct stat named;
    const bool kept = fd_.Valid() && path == path_ && NamesFile(path.c_str(), opened_, &named) && named.st_nlink == 1;
    if (!kept) {
        fd_.Reset(OpenSharedAppend(path.c_str(), nullptr, mode_));
        path_ = path;
        if (!fd_.Valid() || fstat(fd_.Get(), &opened_) != 0) {
            fd_.Reset();
            return false;
        }
    }
    // One write per line keeps concurrent writers' lines whole.
    return WriteAll(fd_.Get(), line + "\n");
}

void SharedAppendLines::Close() {
    std::lock_guard<ForkHeldMutex> lock(mutex_);
    fd_.Reset();
    // Swapping with an empty string also frees path_'s storage.
    std::string().swap(path_);
}

}  // namespace PosixKit
