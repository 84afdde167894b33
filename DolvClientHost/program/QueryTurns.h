// Which accepted public connection gets the next query child. The main loop takes every
// connection off the backlog at once and parks it here, in a queue of its connecting
// user, until a child may start for it: at most 64 query children live at once, and at
// most 48 of them serve any one user but root, so an account holding stalled
// connections never takes every child; a freed child goes to the waiting users in turn.
// A user with 256 connections waiting has the next one closed at once; with 1,024
// waiting in all, the loop leaves further connections in the backlog.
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

class QueryTurns {
public:
    static constexpr size_t kMaxChildren = 64;
    static constexpr size_t kMaxChildrenPerUser = 48;
    static constexpr size_t kMaxWaitingPerUser = 256;
    static constexpr size_t kMaxWaiting = 1024;

    // Parks `query` of `uid`; false when that user already has kMaxWaitingPerUser waiting
    // (the caller closes the connection).
    bool Wait(uid_t uid, const WaitingQuery& query);
    // True while fewer than kMaxWaiting connections wait.
    bool MayAccept() const;
    // Hands out the connection whose child may start now (users in turn, a user's
    // connections in arrival order); false when none may.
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
    bool MayStartFor(uid_t uid) const;

    std::map<pid_t, Child> children_;
    std::map<uid_t, size_t> childrenOfUser_;             // users with live children only
    std::map<uid_t, std::deque<WaitingQuery>> waiting_;  // users with connections waiting only
    size_t waitingCount_ = 0;
    uid_t lastServed_ = 0;
};
