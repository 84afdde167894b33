#include "HttpService.h"

#include "LocalTls.h"

#include <unistd.h>

void child_socket_recv(ssl_st* ssl, int socketfd, int SSL_FLAG) {
    bool answered = false;
    if (socketfd >= 0 && (SSL_FLAG != 1 || ssl)) {
        AcceptedConnection connection(SSL_FLAG == 1 ? ssl : nullptr, socketfd);
        answered = ServeHttpConnection(connection);
    }
    ReleaseTlsSession(ssl, answered ? TlsSessionEnd::kCloseNotify : TlsSessionEnd::kSilent);
    if (socketfd >= 0) close(socketfd);
}
