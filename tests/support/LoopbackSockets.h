// Plain TCP sockets for tests, by address text ("127.0.0.1", "::", "::ffff:127.0.0.1"):
// listeners, clients and bounded accepts. Every call returns a descriptor the caller
// closes (a UniqueFd keeps that in one place), or -1.
#pragma once

#include <chrono>
#include <cstdint>

#include "PosixKit/Handles.h"

namespace vektest {

using PosixKit::UniqueFd;

// A socket listening on address:port (SO_REUSEADDR; IPv6 sockets stay dual-stack).
int listenOn(const char* address, uint16_t port, int backlog = 128);
// A socket of the address's family bound to address:port that does not listen
// (port 0: any); -1 on failure.
int boundSocket(const char* address, uint16_t port);
// Connects `fd` (taken over; a fresh socket when fd is -1) to address:port; the
// connected descriptor, or -1 with `fd` closed.
int connectTo(const char* address, uint16_t port, int fd = -1);
// An accepted connection, or -1 after `timeout`.
int acceptWithin(int listener, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The port a bound socket got.
uint16_t localPort(int fd);

}  // namespace vektest
