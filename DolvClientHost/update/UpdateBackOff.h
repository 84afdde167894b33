// How long the update loop waits before it asks an update URL again. Normally the
// policy's period; after each update from that URL that fetched a package but did not
// install it, twice the last wait, up to a day (never below the period). An installed
// update or another URL brings the period back. Kept in memory only: a restarted daemon
// starts afresh. One thread at a time.
#pragma once

#include <string>

class UpdateBackOff {
public:
    static constexpr long long kLongestWaitSeconds = 24 * 60 * 60;

    // The seconds to wait after the last query before `downUrl` is asked again.
    long long WaitSeconds(const std::string& downUrl, int cycleTime) const;

    // An update from `downUrl` fetched a package (or tried to) and installed nothing.
    void Failed(const std::string& downUrl);
    // An update was installed.
    void Succeeded();

private:
    std::string failedUrl_;  // the URL of the failures counted; empty when none are
    int failures_ = 0;
};
