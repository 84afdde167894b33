// PID namespaces for tests, so a scan of /proc sees only the processes a test starts,
// not the machine's. Needs root (or user namespaces).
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

// For a test program's main: runs `tests` as pid 2 of a fresh PID namespace with a
// private mount of /proc, under a pid 1 that reaps whatever is left to it and ends the
// namespace's other processes when `tests` ends (or when this process is killed), then
// ends this process with `tests`' return value as its exit status, without its exit
// handlers: its children would go to the namespace that has ended, so nothing may start
// one (a leak checker's tracer would). Runs `tests` here when no namespace can be had.
[[noreturn]] void runInPrivateProcesses(const std::function<int()>& tests);
// True inside runInPrivateProcesses' namespace.
bool inPrivateProcesses();

}  // namespace vektest

// Skips the current test when its program does not run in a PID namespace of its own.
#define VEK_REQUIRE_PRIVATE_PROCESSES() \
    if (!vektest::inPrivateProcesses()) GTEST_SKIP() << "no PID namespace of our own"
