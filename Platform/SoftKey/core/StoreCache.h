// The parsed files of the token store a process keeps between listings: the store
// root's device directories, each device's files, token.ini and certificates, read
// again only when the directory or file changed.
#pragma once

#include "CertSummary.h"
#include "ParsedFileCache.h"
#include "TokenConfig.h"

#include <string>
#include <vector>

namespace softkey {

struct StoreCache {
    StoreCache();
    // After every listing of the store.
    void endListing();

    ParsedFileCache<std::vector<std::string>> deviceDirectories;  // by store root
    ParsedFileCache<std::vector<std::string>> deviceFiles;        // by device directory
    ParsedFileCache<TokenConfig> tokenConfigs;
    ParsedFileCache<ParsedCertificate> certificates;
};

}  // namespace softkey
