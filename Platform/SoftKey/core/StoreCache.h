// The parsed files of the token store a process keeps between listings: each device's
// token.ini and each certificate, read again only when the file changed.
#pragma once

#include "CertSummary.h"
#include "ParsedFileCache.h"
#include "TokenConfig.h"

namespace softkey {

struct StoreCache {
    StoreCache();
    // After every listing of the store.
    void endListing();

    ParsedFileCache<TokenConfig> tokenConfigs;
    ParsedFileCache<ParsedCertificate> certificates;
};

}  // namespace softkey
