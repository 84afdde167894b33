/*
 * Builds a socket BIO method that takes read, ctrl, create and destroy from OpenSSL's plain socket
 * method and replaces write and puts with a send that carries MSG_NOSIGNAL. The caller owns the
 * returned method and must keep it alive while any BIO made from it exists.
 */
#include "NoSignalSocketBio.h"

#include <sys/socket.h>

#include <cstring>

namespace vekssl {
namespace {

int writeWithoutSignal(BIO* bio, const char* data, int length) {
    int fd = -1;
    // The descriptor comes through the copied plain ctrl, so BIO_set_fd on a BIO of this method
    // works as usual.
    BIO_get_fd(bio, &fd);
    const int sent = static_cast<int>(send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
    BIO_clear_retry_flags(bio);
    // Retry is flagged only for transient errors such as EAGAIN or EINTR, so SSL_write reports
    // SSL_ERROR_WANT_WRITE for those and a hard failure for anything else.
    if (sent <= 0 && BIO_sock_should_retry(sent)) BIO_set_retry_write(bio);
    return sent;
}

int putsWithoutSignal(BIO* bio, const char* text) {
    return writeWithoutSignal(bio, text, static_cast<int>(strlen(text)));
}

}  // namespace

BioMethodPtr newNoSignalSocketMethod() {
    const BIO_METHOD* plain = BIO_s_socket();
    BioMethodPtr method(BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE"));
    if (!method) return nullptr;
    if (!BIO_meth_set_write(method.get(), writeWithoutSignal) || !BIO_meth_set_puts(method.get(), putsWithoutSignal) ||
        !BIO_meth_set_read(method.get(), BIO_meth_get_read(plain)) ||
        !BIO_meth_set_ctrl(method.get(), BIO_meth_get_ctrl(plain)) ||
        !BIO_meth_set_create(method.get(), BIO_meth_get_create(plain)) ||
        !BIO_meth_set_destroy(method.get(), BIO_meth_get_destroy(plain)))
        return nullptr;
    return method;
}

}  // namespace vekssl
