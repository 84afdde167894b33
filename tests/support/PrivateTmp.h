// Gives the calling thread (and every thread and child it starts afterwards) a
// private mount namespace whose /tmp is a fresh, empty tmpfs (mode 1777), so tests
// may use the fixed paths under /tmp without touching the machine's. A checkout, build
// tree or the program's private-paths directory (PrivatePaths.h) under /tmp stays
// reachable at its place. Needs root (or
// user namespaces); call it before the test starts any thread.
#pragma once

#include "PrivateNamespace.h"

#include <string>
#include <vector>

namespace vektest {

// True when /tmp is now private; `why` explains a failure.
bool enterPrivateTmp(std::string* why = nullptr);

// In a private mount namespace already: a fresh /tmp as above.
bool mountFreshTmp(std::string* why = nullptr);

// The folders under /tmp that a private /tmp keeps: those holding this checkout, its
// build tree or the private-paths directory (none when they are elsewhere).
std::vector<std::string> treesKeptInPrivateTmp();

}  // namespace vektest

// Skips the current test when no private /tmp can be had.
#define VEK_REQUIRE_PRIVATE_TMP() VEK_REQUIRE_NAMESPACE(vektest::enterPrivateTmp)
