/*
 * Closes every inherited socket but one. It finds them by listing /proc/self/fd and checking each
 * descriptor's type, and closes them only after the listing is done.
 */
#include "ChildHygiene.h"

#include "PosixKit/Handles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

void CloseInheritedSockets(int keep) {
    std::vector<int> sockets;
    {
        PosixKit::UniqueDir dir(opendir("/proc/self/fd"));
        if (!dir) return;
        while (const dirent* entry = readdir(dir.get())) {
            char* end = nullptr;
            const long fd = strtol(entry->d_name, &end, 10);
            // Skips names that are not numbers, such as "." and "..", and the listing's own
            // descriptor.
            if (end == entry->d_name || *end != '\0' || fd == keep || fd == dirfd(dir.get())) continue;
            struct stat st {};
            if (fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) sockets.push_back(static_cast<int>(fd));
        }
    }
    for (const int fd : sockets) close(fd);
}
