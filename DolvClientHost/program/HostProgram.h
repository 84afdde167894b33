// The host program's process model: the two public listeners and the main loop that
// answers each connection in a forked query child, the registry of per-user services
// the children report, and the per-user services those children become. Only the main
// loop thread touches the registry, the listeners and the pipes; each of a service's
// connection threads accepts a connection and owns it: checks its user, runs its TLS
// handshake and serves it.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <map>
#include <string>

// The public listener pair: element 0 serves TLS (10087), element 1 plain HTTP (10086).
constexpr int kTlsListener = 0;
constexpr int kPlainListener = 1;
constexpr int kTlsPort = 10087;
constexpr int kPlainPort = 10086;

// The argument of a connection thread, owned by that thread.
struct Socket_args {
    SSL* ssl;  // NULL for a plain connection, and for a TLS one until its thread's handshake
    int SSL_flag;
    int fd;
};

// "%d_%d" of user id and TLS flag -> "pid:port" of that user's service, as its starter
// reported it. Main loop only; a reaped process's entries are erased.
extern std::map<std::string, std::string> uidpro;

// A close-on-exec IPv4 listener on 127.0.0.1:port (0: a port the system picks),
// SO_REUSEADDR, backlog 100; prints "listen %d success\n". 0 on failure, after its message.
int socket_create(int port);
// The main loop over the listener pair; returns only when its pipes cannot be made.
void socket_accept(int* st);
// The body of a received request: behind the first "\r\n\r\n", else behind the first
// "\n\n"; NULL when there is neither.
char* GetBodyAddr(char* buf);
// The per-user service on listener `st` for the user `servedUid`; never returns.
[[noreturn]] void child_socket_accept(int st, int SSL_FLAG, uid_t servedUid);
// A connection's work on its connection thread: the check of the connection's user
// (another user's is closed), the TLS handshake when its Socket_args asks for one, then
// one request; frees its Socket_args.
void* deal(void* args);
// The SIGCHLD handler: wakes the main loop, which reaps.
void signal_handler(int sig);
// Marks the calling process not dumpable, as ssh-agent does: a crash leaves no core that
// holds a PIN, and no other process of its user may read its memory or trace it. Forked
// children keep the mark; the main process sets it first, each service again for itself.
void MakeUndumpable();
