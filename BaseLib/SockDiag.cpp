// Requests of SOCK_DIAG_BY_FAMILY with inet_diag_req_v2, and their replies read with
// every length checked before it is trusted.
#include "SockDiag.h"

#include "PosixKit/Handles.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace SockDiag {
namespace {

using PosixKit::UniqueFd;
using VekTcpTable::TcpEndpoint;
using VekTcpTable::TcpRow;

// The kernel answers in microseconds; a second means it will not.
constexpr time_t kReplyTimeoutSeconds = 1;
// The largest part of a dump the kernel sends in one datagram.
constexpr size_t kReceiveBytes = 32 * 1024;
// A reply that ended without the kernel's answer in a form we know.
constexpr int kNoAnswer = -1;

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The calling thread's netlink socket, kept for its later calls (opening one costs as
// much as the question), with the buffer its replies are read into. One that gave no
// clear answer may still hold part of a reply: it is dropped, and the next call opens
// another. A forked child drops its copy of the forking thread's, which its parent
// still reads.
struct DiagChannel {
    UniqueFd socket;
    std::vector<uint32_t> buffer;  // kReceiveBytes, netlink's 4-byte alignment
};
thread_local DiagChannel t_diag;

void DropDiagSocketInChild() { t_diag.socket.Reset(); }

// The thread's channel, its socket opened (in the thread's network namespace) on first
// use, whose receives give up after the time-out; null when netlink cannot be had here.
DiagChannel* ThreadDiagChannel() {
    static const bool childrenDrop = pthread_atfork(nullptr, nullptr, DropDiagSocketInChild) == 0;
    (void)childrenDrop;
    if (!t_diag.socket.Valid()) {
        t_diag.socket.Reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        const timeval timeout{kReplyTimeoutSeconds, 0};
        if (t_diag.socket.Valid() &&
            setsockopt(t_diag.socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            t_diag.socket.Reset();
    }
    if (!t_diag.socket.Valid()) return nullptr;
    t_diag.buffer.resize(kReceiveBytes / sizeof(uint32_t));
    return &t_diag;
}

// A TCP request of `family`; the caller fills the states and the socket's ends.
DiagRequest NewRequest(sa_family_t family, bool dump, uint32_t sequence) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

bool Send(int fd, const DiagRequest& request) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent =
        sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(sizeof request);
}

bool RowOf(const inet_diag_msg& message, TcpRow& row) {
    if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6) return false;
    const size_t addressBytes = message.idiag_family == AF_INET ? 4 : 16;
    row = TcpRow{};
    row.local.family = row.remote.family = message.idiag_family;
    std::memcpy(row.local.address.s6_addr, message.id.idiag_src, addressBytes);
    std::memcpy(row.remote.address.s6_addr, message.id.idiag_dst, addressBytes);
    row.local.port = ntohs(message.id.idiag_sport);
    row.remote.port = ntohs(message.id.idiag_dport);
    row.state = message.idiag_state;
    row.uid = message.idiag_uid;
    row.inode = message.idiag_inode;
    return true;
}

// Sends `request` and hands each socket of the reply to `onRow`, until the reply ends:
// after its one socket for a lookup, at NLMSG_DONE for a dump. 0 when it ended well,
// the kernel's errno when it answered with an error, kNoAnswer when netlink failed,
// timed out or sent what we cannot read.
int ExchangeOn(DiagChannel& channel, const DiagRequest& request, const std::function<void(const TcpRow&)>& onRow) {
    const int fd = channel.socket.Get();
    if (!Send(fd, request)) return kNoAnswer;
    const bool dump = (request.header.nlmsg_flags & NLM_F_DUMP) != 0;
    std::vector<uint32_t>& buffer = channel.buffer;
    for (;;) {
        sockaddr_nl from{};
        iovec part{buffer.data(), kReceiveBytes};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t received = recvmsg(fd, &message, 0);
        // A signal, the time-out and a cut datagram all end the exchange: the caller
        // then reads the text tables, which answer as well.
        if (received <= 0 || (message.msg_flags & MSG_TRUNC) || from.nl_pid != 0) return kNoAnswer;
        int left = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != request.header.nlmsg_seq) return kNoAnswer;
            if (header->nlmsg_type == NLMSG_DONE) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(int))) return 0;
                int error = 0;
                std::memcpy(&error, NLMSG_DATA(header), sizeof error);
                return -error;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return kNoAnswer;
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return -error->error;
            }
            TcpRow row;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) ||
                !RowOf(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header)), row))
                return kNoAnswer;
            onRow(row);
            if (!dump) return 0;
        }
        if (!dump || left != 0) return kNoAnswer;
    }
}

// ExchangeOn over the thread's socket, which is dropped when the exchange did not end well.
int Exchange(const DiagRequest& request, const std::function<void(const TcpRow&)>& onRow) {
    DiagChannel* channel = ThreadDiagChannel();
    if (!channel) return kNoAnswer;
    const int result = ExchangeOn(*channel, request, onRow);
    if (result == kNoAnswer) channel->socket.Reset();
    return result;
}

// The kernel says ENOENT both for "no such socket" and for "no TCP diagnostics built
// in": an empty dump (no state asked, so nothing is walked) tells them apart.
bool FamilyAnswers(sa_family_t family) {
    const DiagRequest probe = NewRequest(family, true, 2);
    return Exchange(probe, [](const TcpRow&) {}) == 0;
}

}  // namespace

Lookup FindSocket(const TcpEndpoint& local, const TcpEndpoint& remote, TcpRow& row) {
    in_addr_t local4 = 0, remote4 = 0;
    const bool both4 = local.IPv4(local4) && remote.IPv4(remote4);
    // An IPv6 socket with mapped addresses sits in the same table as the IPv4 ones and
    // is found through its IPv4 addresses.
    if (!both4 && (local.family != AF_INET6 || remote.family != AF_INET6)) return Lookup::kNone;
    DiagRequest request = NewRequest(both4 ? AF_INET : AF_INET6, false, 1);
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(local.port);
    request.body.id.idiag_dport = htons(remote.port);
    if (both4) {
        std::memcpy(request.body.id.idiag_src, &local4, sizeof local4);
        std::memcpy(request.body.id.idiag_dst, &remote4, sizeof remote4);
    } else {
        std::memcpy(request.body.id.idiag_src, &local.address, sizeof local.address);
        std::memcpy(request.body.id.idiag_dst, &remote.address, sizeof remote.address);
    }

    if (!ThreadDiagChannel()) return Lookup::kUnusable;
    bool found = false;
    const int result = Exchange(request, [&](const TcpRow& answer) {
        row = answer;
        found = true;
    });
    if (result == 0 && found) return Lookup::kFound;
    if (result == ENOENT && FamilyAnswers(request.body.sdiag_family)) return Lookup::kNone;
    return Lookup::kUnusable;
}

bool ListListeners(USHORT port, std::vector<TcpRow>& rows) {
    rows.clear();
    if (!ThreadDiagChannel()) return false;
    uint32_t sequence = 0;
    for (const sa_family_t family : {AF_INET, AF_INET6}) {
        DiagRequest request = NewRequest(family, true, ++sequence);
        request.body.idiag_states = 1U << VekTcpTable::kStateListen;
        request.body.id.idiag_sport = htons(port);  // the kernel skips listeners on other ports
        const int result = Exchange(request, [&](const TcpRow& row) {
            if (row.state == VekTcpTable::kStateListen && row.local.port == port) rows.push_back(row);
        });
        // A kernel without IPv6 has no IPv6 listeners to tell of.
        if (result != 0 && !(family == AF_INET6 && result == ENOENT)) return false;
    }
    return true;
}

}  // namespace SockDiag
