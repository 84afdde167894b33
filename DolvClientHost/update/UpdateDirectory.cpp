#include "UpdateDirectory.h"

#include "PosixKit/Handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool MakeMissingDirectory(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    return MakeMissingDirectory(path.substr(0, slash), 0755) && (mkdir(path.c_str(), mode) == 0 || errno == EEXIST);
}

}  // namespace

bool PrepareUpdateDirectory(const std::string& directory) {
    if (directory.empty() || !MakeMissingDirectory(directory, 0700)) return false;
    PosixKit::UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    return fd.Valid() && fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
