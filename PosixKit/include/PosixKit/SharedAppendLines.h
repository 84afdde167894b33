// Lines appended to a shared file by the rules of OpenSharedAppend, through a descriptor
// kept between lines while the name still leads to the file it opened, with its one
// link: a removed, replaced or linked file is opened by name again (and refused as
// OpenSharedAppend refuses). One path at a time; thread-safe; a forked child shares the
// descriptor, and each line is one append, so lines stay whole.
#pragma once

#include "PosixKit/ForkHeldMutex.h"
#include "PosixKit/Handles.h"

#include <sys/stat.h>

#include <string>

namespace PosixKit {

class SharedAppendLines {
public:
    // A file made by Append gets `mode` (under the umask).
    explicit SharedAppendLines(mode_t mode);
    SharedAppendLines(const SharedAppendLines&) = delete;
    SharedAppendLines& operator=(const SharedAppendLines&) = delete;

    // Appends `line` and a newline to `path`; false when the file cannot be opened or is
    // refused, or the write failed.
    bool Append(const std::string& path, const std::string& line);
    // Closes the file kept open and lets go of all memory held; the next Append opens the
    // file again.
    void Close();

private:
    const mode_t mode_;
    ForkHeldMutex mutex_;  // guards the members below
    std::string path_;
    UniqueFd fd_;
    struct stat opened_ {};
};

}  // namespace PosixKit
