// Gives the calling thread (and every thread and child it starts afterwards) a
// private mount namespace whose /tmp is a fresh, empty tmpfs (mode 1777), so tests
// may use the fixed paths under /tmp without touching the machine's. A checkout or build
// tree under /tmp stays reachable at its place. Needs root (or
// user namespaces); call it before the test starts any thread.
#pragma once

#include "PrivateNamespace.h"

#include <string>

namespace vektest {

// True when /tmp is now private; `why` explains a failure.
bool enterPrivateTmp(std::string* why = nullptr);

}  // namespace vektest

// Skips the current test when no private /tmp can be had.
#define VEK_REQUIRE_PRIVATE_TMP() VEK_REQUIRE_NAMESPACE(vektest::enterPrivateTmp)
