// Which accepted public connection gets the next query child. The main loop takes every
// connection off the backlog at once and parks it here, in a queue of its connecting
// user, until a child may start for it: at most 64 query children live at once, and at
// most 48 of them serve any one user but root, so an account holding stalled
// connections never takes every child. A freed child goes first to a waiting user with
// no child running, else to the waiting users in turn.
// At most 1,024 connections are parked, 256 of one user; once the total is reached a
// user's share is the total split evenly among the users parked, so a few accounts
// together never keep out another one: a connection of a user below its share is parked
// in place of the newest of the user with the most parked, the others are closed at once.
// Main loop only; the waiting descriptors belong to the loop until Next hands one out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <map>

struct WaitingQuery {
    int fd = -1;
    int tlsFlag = 0;
};

// What became of a connection offered to the turns. The caller closes the descriptors
// the turns did not keep: the new connection when it was refused, and the one that gave
// way to it.
struct Admission {
    bool parked = false;
    size_t waitingOfUser = 0;  // the user's parked connections, this one included when parked
    WaitingQuery gaveWay;      // fd -1 unless another user's newest connection made room
    uid_t gaveWayOf = 0;       // that connection's user
};

class QueryTurns {
public:
    static constexpr size_t kMaxChildren = 64;
    static constexpr size_t kMaxChildrenPerUser = 48;
    static constexpr size_t kMaxWaitingPerUser = 256;
    static constexpr size_t kMaxWaiting = 1024;

    // Parks `query` of `uid` unless that user already has its share parked.
    Admission Admit(uid_t uid, const WaitingQuery& query);
    // Hands out the connection whose child may start now (a user with no child running
    // before the others, users in turn, a user's connections in arrival order); false
    // when none may.
    bool Next(uid_t& uid, WaitingQuery& query);
    // Records the child started for a connection of `uid` on the listener of `tlsFlag`.
    void Started(pid_t child, uid_t uid, int tlsFlag);
    // True when `child` is a live query child started for `uid` and `tlsFlag`.
    bool StartedFor(pid_t child, uid_t uid, int tlsFlag) const;
    // A child that ended or became a service gives its place back; other pids are ignored.
    void Ended(pid_t child);

private:
    struct Child {
        uid_t uid;
        int tlsFlag;
    };
    using WaitingUsers = std::map<uid_t, std::deque<WaitingQuery>>;

    size_t ShareOf(uid_t uid) const;
    bool MayStartFor(uid_t uid) const;
    WaitingQuery TakeNewestOfMostWaiting(uid_t& uid);
    WaitingQuery TakeOldest(WaitingUsers::iterator user);

    std::map<pid_t, Child> children_;
    std::map<uid_t, size_t> childrenOfUser_;  // users with live children only
    WaitingUsers waiting_;                    // users with connections waiting only
    size_t waitingCount_ = 0;
    uid_t lastServed_ = 0;
};
