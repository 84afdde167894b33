// The per-user service's handling of one connection: read one request, answer it (the
// preflight, or a POST body through the command layer), close. Safe on any number of
// threads at once, each with its own connection.
#pragma once

#include "HttpConnection.h"

// Handles the accepted socket `socketfd` to its end; with `SSL_FLAG` 1 every read and
// write goes through the TLS session `ssl`. Releases the TLS session (sending close_notify
// after an answer) and closes the socket before it returns.
void child_socket_recv(ssl_st* ssl, int socketfd, int SSL_FLAG);

// Reads one request from `connection` with the service's limits and writes the answer,
// if any; true when an answer was written whole. Neither releases nor closes.
bool ServeHttpConnection(HttpConnection& connection);
