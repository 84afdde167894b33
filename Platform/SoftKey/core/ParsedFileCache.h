// Files of the token store, each parsed once per version of the file: a changed or
// replaced file is read and parsed again (see FileVersion), a missing one yields null.
// Shared by every device manager of a process: thread-safe, and bounded by forgetting
// the files that no listing asked for in the last kKeptListings listings. A forked child
// starts without any.
#pragma once

#include "FileVersion.h"
#include "PosixKit/ForkHeldMutex.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace softkey {

template <typename T>
class ParsedFileCache {
public:
    static constexpr uint64_t kKeptListings = 16;
    // The parsed content, or null when the content cannot be parsed.
    using Parser = std::function<std::shared_ptr<const T>(const std::string& content)>;

    // `read` makes a version's content of the entry at a path (a file's bytes by default).
    // The child of a fork drops the entries. An entry's own lock may be held by a thread
    // the child does not have: that entry stays with the thread's reference, unused.
    explicit ParsedFileCache(Parser parse, FileVersion::Reader read = FileVersion::ReadRegularFile)
        : parse_(std::move(parse)), read_(std::move(read)), mutex_([this] { entries_.clear(); }) {}

    std::shared_ptr<const T> get(const std::string& path) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
            std::shared_ptr<Entry>& slot = entries_[path];
            if (!slot) slot = std::make_shared<Entry>(read_);
            slot->lastListing = listing_;
            entry = slot;
        }
        // Only this file's entry is held while it is read and parsed, so other files
        // and other threads go on.
        std::lock_guard<std::mutex> lock(entry->mutex);
        switch (entry->file.refresh(path)) {
            case FileVersion::Change::Missing:
                entry->parsed.reset();
                break;
            case FileVersion::Change::Changed:
                entry->parsed = parse_(entry->file.content());
                break;
            case FileVersion::Change::Unchanged:
                break;
        }
        return entry->parsed;
    }

    // Marks the end of one listing and forgets the files neither it nor the listings
    // just before it asked for.
    void endListing() {
        std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
        ++listing_;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (listing_ - it->second->lastListing > kKeptListings) {
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    size_t size() const {
        std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        explicit Entry(const FileVersion::Reader& read) : file(read) {}
        std::mutex mutex;  // held while the file is checked and parsed
        FileVersion file;
        std::shared_ptr<const T> parsed;
        uint64_t lastListing = 0;  // under ParsedFileCache::mutex_
    };

    const Parser parse_;
    const FileVersion::Reader read_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    uint64_t listing_ = 0;
    // Guards entries_, listing_ and each entry's lastListing. Made after them and gone
    // before them, so a fork never finds it while they are not there.
    mutable PosixKit::ForkHeldMutex mutex_;
};

}  // namespace softkey
