/*
 * Counts the router's connections by the uid of their peer, all under one mutex. Admit records a
 * descriptor's owner only while that uid is below its own limit and the non-root total is below
 * the shared limit. Root is never refused and is left out of the shared total. Release undoes one
 * Admit, and PeerUid reads back the owner recorded for a descriptor.
 */
#include "PipeRouterQuota.h"

namespace PipeRouter {

namespace {

constexpr uid_t kRoot = 0;

}  // namespace

Admission ConnectionQuota::Admit(int s, uid_t uid) {
    std::lock_guard<std::mutex> lock(lock_);
    if (uid != kRoot) {
        if (HeldBy(uid) >= perUid_) return Admission::kAccountAtLimit;
        // The shared limit counts every non-root entry: with 5 admitted connections, 2 of them
        // root's, 3 count against inAll_.
        if (static_cast<int>(owners_.size()) - HeldBy(kRoot) >= inAll_) return Admission::kAllAtLimit;
    }
    ++held_[uid];
    owners_[s] = uid;
    return Admission::kAdmitted;
}

void ConnectionQuota::Release(int s) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto owner = owners_.find(s);
    if (owner == owners_.end()) return;
    const auto held = held_.find(owner->second);
    // Uids whose count reaches zero are erased, so HeldBy falls back to 0 for them.
    if (--held->second == 0) held_.erase(held);
    owners_.erase(owner);
}

int ConnectionQuota::HeldBy(uid_t uid) const {
    const auto held = held_.find(uid);
    return held == held_.end() ? 0 : held->second;
}

bool ConnectionQuota::PeerUid(int s, uid_t& uid) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto owner = owners_.find(s);
    if (owner == owners_.end()) return false;
    uid = owner->second;
    return true;
}

}  // namespace PipeRouter
