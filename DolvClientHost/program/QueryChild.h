// The short-lived child the main loop forks for each public connection: it answers
// the one request "QueryService" with the address of the user's per-user service,
// starting one (and becoming it) when none is alive, and anything else with
// "cmd error !!!".
#pragma once

// Runs in the child right after fork (descriptors of the main process already dropped),
// owning the accepted connection `fd` from listener `tlsFlag` and the report pipe's write
// end: performs the TLS handshake of a 10087 connection, finds the connecting user (the
// registry it reads is the main loop's as of the fork) and answers. Ends with _exit,
// closing the connection without a byte when no local process of a user holds its far
// end, or becomes the user's service and never returns.
[[noreturn]] void RunQueryChild(int fd, int tlsFlag, int reportWriteFd);
