// Moves the calling thread (and every thread it starts afterwards) into a fresh
// network namespace with only its own loopback up, so tests may use fixed ports
// without colliding with each other or with the machine. Needs root (or user
// namespaces); call it before the test starts any thread.
#pragma once

#include "PrivateNamespace.h"

#include <string>

namespace vektest {

// True when the thread now runs in a private network; `why` explains a failure.
bool enterPrivateNetwork(std::string* why = nullptr);

}  // namespace vektest

// Skips the current test when no private network can be had.
#define VEK_REQUIRE_PRIVATE_NETWORK() VEK_REQUIRE_NAMESPACE(vektest::enterPrivateNetwork)
