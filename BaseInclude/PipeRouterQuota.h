// How many connections each peer uid holds in the pipe-IPC router, from accept until the
// router closes the descriptor, and whether one more may come in: one account cannot
// take the host's descriptors and threads from everybody else. Root is held to the
// total only. The uid, looked up once at accept, also answers the router's later
// questions about the peer (a socket's owner never changes). Any thread may call; the
// lock is a leaf (taken under the router's locks, never around them). The members are
// defined with the router (BaseLib/PipeRouter/), which alone calls them.
#pragma once

#include "VEKType.h"

#include <sys/types.h>

#include <map>
#include <mutex>

namespace PipeRouter {

constexpr int kConnectionsPerUid = 64;
constexpr int kConnectionsInAll = 4096;

class ConnectionQuota {
public:
    ConnectionQuota(int perUid, int inAll) : perUid_(perUid), inAll_(inAll) {}
    ConnectionQuota(const ConnectionQuota&) = delete;
    ConnectionQuota& operator=(const ConnectionQuota&) = delete;

    // Counts the accepted connection `s` for `uid`; false, counting nothing, when the
    // router holds inAll connections already or a uid other than root holds perUid.
    bool Admit(int s, uid_t uid);
    // Ends the count of `s`; called before its descriptor is closed, so the number
    // cannot be handed to a new connection first. Nothing for a socket not counted.
    void Release(int s);
    // The uid `s` was counted for; false for a socket not counted.
    bool PeerUid(int s, uid_t& uid);

private:
    const int perUid_;
    const int inAll_;
    std::mutex lock_;              // guards the two maps
    std::map<int, uid_t> owners_;  // counted socket -> its peer's uid
    std::map<uid_t, int> held_;    // uid -> connections counted, only uids holding some
};

}  // namespace PipeRouter
