#include "FileVersion.h"

#include "Files.h"
#include "PosixKit/Secret.h"

#include <sys/stat.h>

namespace softkey {

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool FileVersion::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

bool FileVersion::ReadRegularFile(const std::string& path, const struct stat& status, std::string& content,
                                  bool& stampCovers) {
    stampCovers = true;
    return S_ISREG(status.st_mode) && readWholeFile(path, content);
}

FileVersion::~FileVersion() { forget(); }

void FileVersion::forget() {
    PosixKit::Wipe(&content_[0], content_.size());
    content_.clear();
    present_ = false;
}

bool FileVersion::settled() const {
    // A write after the read is stamped no earlier than the read, give or take the
    // granularity; times that old can only repeat when nothing was written since.
    timespec latest = earlier(stamp_.modified, stamp_.changed) ? stamp_.changed : stamp_.modified;
    latest.tv_sec += kSettleSeconds;
    return earlier(latest, readAt_);
}

FileVersion::Change FileVersion::refresh(const std::string& path, bool alwaysRead) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        forget();
        return Change::Missing;
    }
    Stamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    if (present_ && stampCovers_ && !alwaysRead && stamp == stamp_ && settled()) return Change::Unchanged;

    // The stamp is taken before the read, so a write racing the read shows as a new
    // stamp next time rather than hiding behind this one.
    timespec readAt{};
    clock_gettime(CLOCK_REALTIME, &readAt);
    std::string text;
    bool stampCovers = true;
    if (!read_(path, st, text, stampCovers)) {
        forget();
        return Change::Missing;
    }
    const bool same = present_ && text == content_;
    forget();
    content_.swap(text);
    present_ = true;
    stampCovers_ = stampCovers;
    stamp_ = stamp;
    readAt_ = readAt;
    return same ? Change::Unchanged : Change::Changed;
}

}  // namespace softkey
