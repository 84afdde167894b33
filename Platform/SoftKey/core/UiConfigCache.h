// <store root>/ui.conf parsed once per version of the file. Every provider call consults
// it for injected faults and every prompt for its answer: a file written since the last
// look always shows as a new version (see FileVersion), so an answer written just before
// a prompt is the one it gives. Thread-safe; keeps the file of one root, the one asked
// for last. A forked child starts without it.
#pragma once

#include "FileVersion.h"
#include "PosixKit/ForkHeldMutex.h"
#include "UiConfig.h"

#include <memory>
#include <string>

namespace softkey {

class UiConfigCache {
public:
    UiConfigCache();

    // The settings of `root` (no entries without the file).
    std::shared_ptr<const UiConfig> get(const std::string& root);

private:
    std::string path_;
    FileVersion file_;
    std::shared_ptr<const UiConfig> config_;
    // Guards the members above. Made after them and gone before them, so a fork never
    // finds it while they are not there.
    PosixKit::ForkHeldMutex mutex_;
};

}  // namespace softkey
