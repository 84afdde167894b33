/*
 * Lists the names in one directory whose type matches kind, skipping "." and ".." and any name
 * accept rejects. accept runs before any stat, so rejected entries cost nothing. lookedThrough
 * reports whether any entry needed a stat.
 */
#include "PosixKit/Listing.h"

#include "PosixKit/Handles.h"

#include <sys/stat.h>

namespace PosixKit {

std::vector<std::string> ListDirectory(const std::string& path, EntryKind kind,
                                       const std::function<bool(const std::string& name)>& accept,
                                       bool* lookedThrough) {
    std::vector<std::string> names;
    if (lookedThrough) *lookedThrough = false;
    UniqueDir dir(opendir(path.c_str()));
    // A directory that cannot be opened yields the same empty list as an empty directory.
    if (!dir) return names;
    const unsigned char wanted = kind == EntryKind::kDirectory ? DT_DIR : DT_REG;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (accept && !accept(name))) continue;
        // The entry tells the type of most files; links and file systems that leave
        // it open need a stat.
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            if (lookedThrough) *lookedThrough = true;
            struct stat st;
            // An entry whose stat fails, such as a dangling link, is left out. A link to a
            // directory counts as a directory.
            if (stat((path + "/" + name).c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == wanted) names.push_back(name);
    }
    return names;
}

}  // namespace PosixKit
