// Certificate files of the token store, each parsed and summarised once per version of
// the file (a changed or replaced file is read again, see FileVersion). Shared by every
// device manager of a process: thread-safe, and bounded by forgetting the files no
// listing asked for in its last kKeptListings listings.
#pragma once

#include "CertSummary.h"
#include "FileVersion.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace softkey {

class CertCache {
public:
    static constexpr uint64_t kKeptListings = 16;

    // The certificate in `path`; null when the file is missing or holds no certificate.
    std::shared_ptr<const ParsedCertificate> get(const std::string& path);
    // Marks the end of one listing and forgets the files it and the listings just
    // before it did not ask for.
    void endListing();
    size_t size() const;

private:
    struct Entry {
        std::mutex mutex;  // held while the file is checked and parsed
        FileVersion file;
        std::shared_ptr<const ParsedCertificate> parsed;
        uint64_t lastListing = 0;  // under CertCache::mutex_
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
    uint64_t listing_ = 0;
};

}  // namespace softkey
