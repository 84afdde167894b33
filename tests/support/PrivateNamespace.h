// Unshares namespaces of the calling thread for the private-network and private-/tmp
// helpers: directly as root, else inside a new user namespace mapping us to root.
#pragma once

#include <string>

namespace vektest {

// unshare(`flags`); true on success, `why` explains a failure.
bool unshareAsRoot(int flags, std::string* why);

}  // namespace vektest

// Skips the current test when `enter` (one of the helpers' enter functions) fails.
#define VEK_REQUIRE_NAMESPACE(enter)                     \
    do {                                                 \
        std::string vekWhy_;                             \
        if (!(enter)(&vekWhy_)) GTEST_SKIP() << vekWhy_; \
    } while (0)
