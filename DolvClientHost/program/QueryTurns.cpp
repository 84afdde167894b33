#include "QueryTurns.h"

#include <algorithm>

Admission QueryTurns::Admit(uid_t uid, const WaitingQuery& query) {
    Admission admission;
    const auto user = waiting_.find(uid);
    admission.waitingOfUser = user == waiting_.end() ? 0 : user->second.size();
    if (admission.waitingOfUser >= ShareOf(uid)) return admission;
    if (waitingCount_ >= kMaxWaiting) admission.gaveWay = TakeNewestOfMostWaiting(admission.gaveWayOf);
    waiting_[uid].push_back(query);
    ++waitingCount_;
    ++admission.waitingOfUser;
    admission.parked = true;
    return admission;
}

size_t QueryTurns::ShareOf(uid_t uid) const {
    if (waitingCount_ < kMaxWaiting) return kMaxWaitingPerUser;
    const size_t users = waiting_.size() + (waiting_.count(uid) == 0 ? 1 : 0);
    // At least one: a user with nothing parked always gets in.
    return std::clamp<size_t>(kMaxWaiting / users, 1, kMaxWaitingPerUser);
}

// Only called at the total, for a user below its share: whoever has the most parked
// then has more than that user.
WaitingQuery QueryTurns::TakeNewestOfMostWaiting(uid_t& uid) {
    const auto most = std::max_element(waiting_.begin(), waiting_.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    uid = most->first;
    const WaitingQuery newest = most->second.back();
    most->second.pop_back();
    if (most->second.empty()) waiting_.erase(most);
    --waitingCount_;
    return newest;
}

WaitingQuery QueryTurns::TakeOldest(WaitingUsers::iterator user) {
    const WaitingQuery oldest = user->second.front();
    user->second.pop_front();
    if (user->second.empty()) waiting_.erase(user);
    --waitingCount_;
    return oldest;
}

bool QueryTurns::MayStartFor(uid_t uid) const {
    if (uid == 0) return true;
    const auto found = childrenOfUser_.find(uid);
    return found == childrenOfUser_.end() || found->second < kMaxChildrenPerUser;
}

bool QueryTurns::Next(uid_t& uid, WaitingQuery& query) {
    if (children_.size() >= kMaxChildren) return false;
    // Users in turn from the one after the user served last, wrapping round; the first
    // with no child running goes at once, ahead of every user that has one.
    auto chosen = waiting_.end();
    auto user = waiting_.upper_bound(lastServed_);
    for (size_t tried = 0; tried < waiting_.size(); ++tried, ++user) {
        if (user == waiting_.end()) user = waiting_.begin();
        if (childrenOfUser_.count(user->first) == 0) {
            chosen = user;
            break;
        }
        if (chosen == waiting_.end() && MayStartFor(user->first)) chosen = user;
    }
    if (chosen == waiting_.end()) return false;
    uid = chosen->first;
    query = TakeOldest(chosen);
    lastServed_ = uid;
    return true;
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
