/*
 * Makes the download directory and accepts it only when an O_NOFOLLOW open and fstat on that very
 * descriptor show a directory owned by the effective user with no group or other permissions.
 */
#include "UpdateDirectory.h"

#include "PosixKit/Handles.h"
#include "PosixKit/PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool PrepareUpdateDirectory(const std::string& directory) {
    if (directory.empty() || !PosixKit::MakeDirectories(directory, 0700)) return false;
    PosixKit::UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
