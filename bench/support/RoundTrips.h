// The timed loop of the connection benchmarks: a page's requests, a new connection each,
// against the host or the minimal responder alike.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vekbench {

// Plain HTTP, TLS with a full handshake per connection, or TLS resuming the session of
// the connection before, as a returning browser does.
enum class Road { kHttp, kHttps, kHttpsResumed };

// Times POSTs of `body` to `port` over `road` (TLS trusting only `caFile`), after the
// TIME_WAIT sockets are topped up. A reply `accepted` refuses, or a connection on the
// resumed road that did not resume, ends the run with an error.
void TimeRoundTrips(benchmark::State& state, uint16_t port, Road road, const std::string& caFile,
                    const std::string& body, const std::function<bool(const std::string&)>& accepted);

}  // namespace vekbench
