// Runs a test body as the first process of a new PID namespace with its own /proc, so
// a scan of /proc sees only the processes the test starts, not the machine's. Needs
// root (or user namespaces).
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <functional>

namespace vektest {

// Runs `body` in a forked process that is pid 1 of a fresh PID namespace and has a
// private mount of /proc; its return value is the exit code (90 to 92 when the
// namespace cannot be had). Every process it leaves behind ends with it.
ProcessResult runWithPrivateProcesses(const std::function<int()>& body,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(100));

}  // namespace vektest
