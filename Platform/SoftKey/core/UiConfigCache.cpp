/*
 * Keeps one parsed ui.conf shared among callers and parses again only when FileVersion reports a
 * change, the root changes or nothing is cached. Callers hold the returned shared_ptr, so a config
 * they are using survives a later reparse.
 */
#include "UiConfigCache.h"

namespace softkey {

// The child of a fork parses the file afresh at its first look.
UiConfigCache::UiConfigCache()
    : mutex_([this] {
          path_.clear();
          config_.reset();
      }) {}

std::shared_ptr<const UiConfig> UiConfigCache::get(const std::string& root) {
    const std::string path = root + "/ui.conf";
    std::lock_guard<PosixKit::ForkHeldMutex> lock(mutex_);
    // Asking for another root drops the old config, so a parse of a different directory is never
    // returned.
    if (path != path_) {
        path_ = path;
        config_.reset();
    }
    const FileVersion::Change change = file_.refresh(path);
    if (change == FileVersion::Change::Missing) {
        // A missing file yields an empty config: no answers, no faults, no switched-off factories.
        config_ = std::make_shared<const UiConfig>();
    } else if (change == FileVersion::Change::Changed || !config_) {
        auto config = std::make_shared<UiConfig>();
        config->parse(file_.content());
        config_ = std::move(config);
    }
    return config_;
}

}  // namespace softkey
