// Where the software key keeps its devices: $VEK_SOFTKEY_DIR, else the default root.
#pragma once

#include <string>

namespace softkey {

constexpr const char* kDefaultRoot = "/var/lib/org.dolv.clienthost/softkey";
constexpr const char* kRootVariable = "VEK_SOFTKEY_DIR";

// Read at every call, so a process may point the store elsewhere at any time.
std::string storeRoot();

}  // namespace softkey
