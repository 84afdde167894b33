#include "HttpService.h"

#include "LocalTls.h"

#include <sys/socket.h>
#include <unistd.h>

void child_socket_recv(ssl_st* ssl, int socketfd, int SSL_FLAG) {
    bool answered = false;
    if (socketfd >= 0 && (SSL_FLAG != 1 || ssl)) {
        AcceptedConnection connection(SSL_FLAG == 1 ? ssl : nullptr, socketfd, true);
        answered = ServeHttpConnection(connection);
    }
    // One request per connection: the FIN takes the held tail of a plain reply with it.
    if (socketfd >= 0 && SSL_FLAG != 1) shutdown(socketfd, SHUT_WR);
    ReleaseTlsSession(ssl, answered ? TlsSessionEnd::kCloseNotify : TlsSessionEnd::kSilent);
    if (socketfd >= 0) close(socketfd);
}
