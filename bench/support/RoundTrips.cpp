/*
 * Times loopback round trips for one benchmark. It refuses to start without a port or when the
 * TIME_WAIT sockets cannot be refilled. It then posts once per iteration through one
 * RoundTripClient and stops at the first refused reply or missed resumption.
 */
#include "RoundTrips.h"

#include "RoundTripClient.h"
#include "TimeWaitSockets.h"

namespace vekbench {

void TimeRoundTrips(benchmark::State& state, uint16_t port, Road road, const std::string& caFile,
                    const std::string& body, const std::function<bool(const std::string&)>& accepted) {
    if (port == 0) {
        state.SkipWithError("server not ready");
        return;
    }
    std::string why;
    if (!RefillTimeWaitSockets(&why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    RoundTripClient client(road == Road::kHttp ? "" : caFile, road == Road::kHttpsResumed);
    // Untimed, so the first timed connection already has a session to offer.
    if (road == Road::kHttpsResumed) client.post(port, body);  // the first visit
    for (auto _ : state) {
        if (!accepted(client.post(port, body))) {
            state.SkipWithError("request failed");
            break;
        }
        if (road == Road::kHttpsResumed && !client.lastReused()) {
            state.SkipWithError("session not resumed");
            break;
        }
    }
}

}  // namespace vekbench
