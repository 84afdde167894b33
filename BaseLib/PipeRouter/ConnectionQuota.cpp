#include "PipeRouterQuota.h"

namespace PipeRouter {

bool ConnectionQuota::Admit(int s, uid_t uid) {
    std::lock_guard<std::mutex> lock(lock_);
    if (static_cast<int>(owners_.size()) >= inAll_) return false;
    const auto held = held_.find(uid);
    if (uid != 0 && (held == held_.end() ? 0 : held->second) >= perUid_) return false;
    ++held_[uid];
    owners_[s] = uid;
    return true;
}

void ConnectionQuota::Release(int s) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto owner = owners_.find(s);
    if (owner == owners_.end()) return;
    const auto held = held_.find(owner->second);
    if (--held->second == 0) held_.erase(held);
    owners_.erase(owner);
}

bool ConnectionQuota::PeerUid(int s, uid_t& uid) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto owner = owners_.find(s);
    if (owner == owners_.end()) return false;
    uid = owner->second;
    return true;
}

}  // namespace PipeRouter
