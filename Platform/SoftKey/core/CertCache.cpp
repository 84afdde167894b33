/*
 * Maps each path to an entry under mutex_. Each entry has its own mutex for checking and parsing
 * its file. get stamps the entry with the current listing number; endListing advances that number
 * and drops entries stamped too long ago.
 */
#include "CertCache.h"

namespace softkey {

std::shared_ptr<const ParsedCertificate> CertCache::get(const std::string& path) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] inserts an empty slot for a path not seen before.
        std::shared_ptr<Entry>& slot = entries_[path];
        if (!slot) slot = std::make_shared<Entry>();
        slot->lastListing = listing_;
        // The shared_ptr copy keeps the entry alive even if endListing erases it from the map
        // while it is being parsed.
        entry = slot;
    }
    // Only this file's entry is held while it is read and parsed, so other files and
    // other threads go on.
    std::lock_guard<std::mutex> lock(entry->mutex);
    switch (entry->file.refresh(path)) {
        case FileVersion::Change::Missing: entry->parsed.reset(); break;
        case FileVersion::Change::Changed: entry->parsed = parseCertificateFile(entry->file.content()); break;
        case FileVersion::Change::Unchanged: break;
    }
    return entry->parsed;
}

void CertCache::endListing() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++listing_;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // lastListing never exceeds listing_, so the unsigned difference cannot wrap. For example,
        // with listing_ now 20, an entry stamped 3 gives 17 > 16 and is erased; one stamped 4 is
        // kept.
        if (listing_ - it->second->lastListing > kKeptListings) {
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

size_t CertCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace softkey
