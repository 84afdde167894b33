// What a file held when it was last read, and whether it may have changed since: a stat
// while the file's timestamps are old enough to be trusted, a read and compare while
// they are not (a rewrite within the file system's timestamp granularity can leave
// inode, size and times as they were). What is read is a regular file's bytes, or
// what another reader makes of the entry (a directory's names, say). Not thread-safe:
// the owner locks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

namespace softkey {

class FileVersion {
public:
    enum class Change { Unchanged, Changed, Missing };
    // How long after its last change a file is read and compared rather than trusted
    // on its stamp: longer than the coarsest timestamp granularity in use (2 s on
    // FAT) and than the tick of the clock the kernel stamps files with.
    static constexpr time_t kSettleSeconds = 2;

    // Reads the entry at `path`, whose stat is `status`, into `content`: false when it is
    // not of the kind wanted or cannot be read. Clears `stampCovers` when the content
    // can change while the entry's stamp stays as it is; it is then read every time.
    using Reader = std::function<bool(const std::string& path, const struct stat& status, std::string& content,
                                      bool& stampCovers)>;
    // The bytes of a regular file.
    static bool ReadRegularFile(const std::string& path, const struct stat& status, std::string& content,
                                bool& stampCovers);

    explicit FileVersion(Reader read = ReadRegularFile) : read_(std::move(read)) {}
    FileVersion(const FileVersion&) = delete;
    FileVersion& operator=(const FileVersion&) = delete;
    ~FileVersion();  // wipes the content: ui.conf may hold a PIN

    // Brings the content up to date with the entry at `path`. Changed when the content
    // differs from the last read (or on the first), Missing when the reader finds none.
    // `alwaysRead` reads even an entry whose stamp can be trusted.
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

    const Reader read_;
    bool present_ = false;
    bool stampCovers_ = false;
    Stamp stamp_;
    timespec readAt_{};
    std::string content_;
};

}  // namespace softkey
