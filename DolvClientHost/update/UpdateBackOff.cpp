#include "UpdateBackOff.h"

#include <algorithm>

long long UpdateBackOff::WaitSeconds(const std::string& downUrl, int cycleTime) const {
    long long wait = cycleTime;
    if (cycleTime <= 0 || failures_ == 0 || downUrl != failedUrl_) return wait;
    // Stops doubling at the longest wait, so no count of failures can overflow it.
    for (int i = 0; i < failures_ && wait < kLongestWaitSeconds; ++i) wait *= 2;
    return std::max<long long>(cycleTime, std::min(wait, kLongestWaitSeconds));
}

void UpdateBackOff::Failed(const std::string& downUrl) {
    if (downUrl != failedUrl_) {
        failedUrl_ = downUrl;
        failures_ = 0;
    }
    ++failures_;
}

void UpdateBackOff::Succeeded() {
    failedUrl_.clear();
    failures_ = 0;
}
