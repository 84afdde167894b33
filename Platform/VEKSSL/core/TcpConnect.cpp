/*
 * Makes a non-blocking IPv4 TCP connection within a deadline. A connect still in progress is
 * awaited for writability, and its outcome is then read from SO_ERROR. The socket moves into fd
 * only on success; each early return closes it through UniqueFd.
 */
#include "TcpConnect.h"

#include "VekErrorCodes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace vekssl {

DWORD connectBefore(ULONG address, USHORT port, const Deadline& deadline, PosixKit::UniqueFd* fd) {
    PosixKit::UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!sock.Valid()) return static_cast<DWORD>(errno);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // address is already in network order and goes in unconverted; only port passes through htons.
    peer.sin_addr.s_addr = static_cast<in_addr_t>(address);
    if (connect(sock.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        if (errno != EINPROGRESS) return static_cast<DWORD>(errno);
        if (!deadline.waitFor(sock.Get(), POLLOUT)) return errno ? static_cast<DWORD>(errno) : VekError::kTimedOut;
        int failure = 0;
        socklen_t size = sizeof(failure);
        if (getsockopt(sock.Get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return static_cast<DWORD>(errno);
        if (failure != 0) return static_cast<DWORD>(failure);
    }
    *fd = std::move(sock);
    return 0;
}

}  // namespace vekssl
