/*
 * Builds the four caches with their parsers and readers, and ends a listing on all of them
 * together. The two listing caches read the names of subdirectories or regular files rather than
 * file bytes.
 */
#include "StoreCache.h"

#include "Files.h"

namespace softkey {

namespace {

std::shared_ptr<const TokenConfig> parseTokenConfig(const std::string& content) {
    auto config = std::make_shared<TokenConfig>();
    std::string error;
    // A token.ini that fails to parse is cached as null, and the error text is dropped.
    if (!config->parse(content, error)) return nullptr;
    return config;
}

std::shared_ptr<const std::vector<std::string>> parseListing(const std::string& content) {
    return std::make_shared<const std::vector<std::string>>(splitListing(content));
}

// A FileVersion reader of the names of `kind` a directory lists.
FileVersion::Reader listingOf(PosixKit::EntryKind kind) {
    return [kind](const std::string& path, const struct stat& status, std::string& content, bool& stampCovers) {
        // kind is captured by value, so each reader lists only its own kind of entry.
        return readListing(path, status, kind, content, stampCovers);
    };
}

}  // namespace

StoreCache::StoreCache()
    : deviceDirectories(parseListing, listingOf(PosixKit::EntryKind::kDirectory)),
      deviceFiles(parseListing, listingOf(PosixKit::EntryKind::kRegularFile)),
      tokenConfigs(parseTokenConfig),
      certificates(parseCertificateFile) {}

void StoreCache::endListing() {
    deviceDirectories.endListing();
    deviceFiles.endListing();
    tokenConfigs.endListing();
    certificates.endListing();
}

}  // namespace softkey
