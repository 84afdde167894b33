// What a file held when it was last read, and whether it may have changed since: a stat
// while the file's timestamps are old enough to be trusted, a read and compare while
// they are not (a rewrite within the file system's timestamp granularity can leave
// inode, size and times as they were). Not thread-safe: the owner locks.
#pragma once

#include <sys/types.h>
#include <ctime>
#include <string>

namespace softkey {

class FileVersion {
public:
    enum class Change { Unchanged, Changed, Missing };
    // How long after its last change a file is read and compared rather than trusted
    // on its stamp: longer than the coarsest timestamp granularity in use (2 s on
    // FAT) and than the tick of the clock the kernel stamps files with.
    static constexpr time_t kSettleSeconds = 2;

    FileVersion() = default;
    FileVersion(const FileVersion&) = delete;
    FileVersion& operator=(const FileVersion&) = delete;
    ~FileVersion();  // wipes the content: ui.conf may hold a PIN

    // Brings the content up to date with the regular file at `path`. Changed when the
    // bytes differ from the last read (or on the first), Missing when there is no
    // readable file. `alwaysRead` reads even a file whose stamp can be trusted.
    Change refresh(const std::string& path, bool alwaysRead = false);
    const std::string& content() const { return content_; }

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };

    // True when a change after the last read would have moved the stamp.
    bool settled() const;
    void forget();

    bool present_ = false;
    Stamp stamp_;
    timespec readAt_{};
    std::string content_;
};

}  // namespace softkey
