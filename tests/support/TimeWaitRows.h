// Closed loopback connections left in TIME_WAIT, as a browser or a busy machine leaves
// them, so tests and benchmarks can show what a crowded TCP table costs. Works in the
// calling thread's network namespace, whose limits it raises: use a private network.
#pragma once

#include <chrono>
#include <string>

namespace vektest {

// Makes `count` connections to a listener of its own on 127.0.0.1, closing each client
// end first, so `count` more TIME_WAIT sockets stand (for about a minute). Waits at
// most `timeout` for the kernel to count them; false with `why` when they do not all
// stand.
bool leaveTimeWaitRows(int count, std::string* why = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The TIME_WAIT sockets of the calling thread's network namespace; -1 when unknown.
int timeWaitRows();

}  // namespace vektest
