// Accepting on a listener (socket_create makes them, HostProgram.h) and the limits
// every accepted connection gets.
#pragma once

#include "AcceptConnection.h"
#include "LocalTls.h"

// The port a listener is bound to; 0 when it cannot be read.
int ListenerPort(int listener);
// 3 s receive and send time-outs, so no peer holds a thread or a query child for ever.
void SetConnectionTimeouts(int fd);
// Ends a connection on every path: releases its TLS session (NULL for a plain one), then
// closes the socket.
void ReleaseAndClose(SSL* ssl, int fd, TlsSessionEnd end);
