// How many connections each peer uid holds in the pipe-IPC router, from accept until the
// router closes the descriptor, and whether one more may come in: no account, nor all
// of them together, can take the host's descriptors and threads from everybody else.
// Root's connections (the host's own services among them) are counted for the lookup
// only: no limit holds them and they take no place in the total, so accounts at their
// limits never keep the services from the token store. The uid, looked up once at
// accept, also answers the router's later questions about the peer (a socket's owner
// never changes). Any thread may call; the lock is a leaf (taken under the router's
// locks, never around them). The members are defined with the router
// (BaseLib/PipeRouter/), which alone calls them.
#pragma once

#include "VEKType.h"

#include <sys/types.h>

#include <map>
#include <mutex>

namespace PipeRouter {

constexpr int kConnectionsPerUid = 64;
constexpr int kConnectionsInAll = 4096;

// What Admit decided, and for a refusal which limit was reached.
enum class Admission { kAdmitted, kAccountAtLimit, kAllAtLimit };

class ConnectionQuota {
public:
    ConnectionQuota(int perUid, int inAll) : perUid_(perUid), inAll_(inAll) {}
    ConnectionQuota(const ConnectionQuota&) = delete;
    ConnectionQuota& operator=(const ConnectionQuota&) = delete;

    // Counts the accepted connection `s` for `uid`. A uid other than root is refused,
    // counting nothing, when it holds perUid connections already or when the uids other
    // than root hold inAll together.
    Admission Admit(int s, uid_t uid);
    // Ends the count of `s`; called before its descriptor is closed, so the number
    // cannot be handed to a new connection first. Nothing for a socket not counted.
    void Release(int s);
    // The uid `s` was counted for; false for a socket not counted.
    bool PeerUid(int s, uid_t& uid);

private:
    int HeldBy(uid_t uid) const;  // the caller holds lock_

    const int perUid_;
    const int inAll_;
    std::mutex lock_;              // guards the two maps
    std::map<int, uid_t> owners_;  // counted socket -> its peer's uid
    std::map<uid_t, int> held_;    // uid -> connections counted, only uids holding some
};

}  // namespace PipeRouter
