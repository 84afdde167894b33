#include "StoreCache.h"

namespace softkey {

namespace {

std::shared_ptr<const TokenConfig> parseTokenConfig(const std::string& content) {
    auto config = std::make_shared<TokenConfig>();
    std::string error;
    if (!config->parse(content, error)) return nullptr;
    return config;
}

}  // namespace

StoreCache::StoreCache() : tokenConfigs(parseTokenConfig), certificates(parseCertificateFile) {}

void StoreCache::endListing() {
    tokenConfigs.endListing();
    certificates.endListing();
}

}  // namespace softkey
