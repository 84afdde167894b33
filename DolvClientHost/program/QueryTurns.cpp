#include "QueryTurns.h"

bool QueryTurns::Wait(uid_t uid, const WaitingQuery& query) {
    std::deque<WaitingQuery>& queue = waiting_[uid];
    if (queue.size() >= kMaxWaitingPerUser) return false;
    queue.push_back(query);
    ++waitingCount_;
    return true;
}

bool QueryTurns::MayAccept() const { return waitingCount_ < kMaxWaiting; }

bool QueryTurns::MayStartFor(uid_t uid) const {
    if (uid == 0) return true;
    const auto found = childrenOfUser_.find(uid);
    return found == childrenOfUser_.end() || found->second < kMaxChildrenPerUser;
}

bool QueryTurns::Next(uid_t& uid, WaitingQuery& query) {
    if (children_.size() >= kMaxChildren) return false;
    // The user after the one served last goes first, wrapping round.
    auto user = waiting_.upper_bound(lastServed_);
    for (size_t tried = 0; tried < waiting_.size(); ++tried, ++user) {
        if (user == waiting_.end()) user = waiting_.begin();
        if (!MayStartFor(user->first)) continue;
        uid = user->first;
        query = user->second.front();
        user->second.pop_front();
        if (user->second.empty()) waiting_.erase(user);
        --waitingCount_;
        lastServed_ = uid;
        return true;
    }
    return false;
}

void QueryTurns::Started(pid_t child, uid_t uid, int tlsFlag) {
    children_[child] = Child{uid, tlsFlag};
    ++childrenOfUser_[uid];
}

bool QueryTurns::StartedFor(pid_t child, uid_t uid, int tlsFlag) const {
    const auto found = children_.find(child);
    return found != children_.end() && found->second.uid == uid && found->second.tlsFlag == tlsFlag;
}

void QueryTurns::Ended(pid_t child) {
    const auto found = children_.find(child);
    if (found == children_.end()) return;
    const auto user = childrenOfUser_.find(found->second.uid);
    if (--user->second == 0) childrenOfUser_.erase(user);
    children_.erase(found);
}
