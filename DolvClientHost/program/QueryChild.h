// The short-lived child the main loop forks for each public connection: it answers
// the one request "QueryService" with the address of the user's per-user service,
// starting one (and becoming it) when none is alive, and anything else with
// "cmd error !!!".
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <string>

// What the main loop hands a query child; the child owns the connection and the
// report pipe's write end from the fork on.
struct QueryConnection {
    int fd = -1;
    SSL* ssl = nullptr;  // the TLS session of a 10087 connection
    int tlsFlag = 0;
    uid_t uid = 0;           // the connecting user
    std::string remembered;  // the registry's "pid:port" for the user and flag, or ""
    std::string display;     // DISPLAY for a service started here
    int reportWriteFd = -1;  // the report pipe's write end
};

// Runs in the child right after fork (descriptors of the main process already
// dropped); ends with _exit, or becomes the user's service and never returns.
[[noreturn]] void RunQueryChild(const QueryConnection& query);
