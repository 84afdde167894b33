/*
 * Returns the root variable when it is set and non-empty, otherwise the default root.
 */
#include "Settings.h"

#include <cstdlib>

namespace softkey {

std::string storeRoot() {
    const char* value = std::getenv(kRootVariable);
    return value && *value ? std::string(value) : std::string(kDefaultRoot);
}

}  // namespace softkey
