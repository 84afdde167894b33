// One client exchange with the host over loopback, in the calling process: connect to
// 127.0.0.1, optionally speak TLS trusting only the given certificate file for IP
// 127.0.0.1, send the segments, and take every byte until the host closes (or until a
// whole 200 framing is in). For the host-process tests (which run it as other users)
// and the host benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

// The host gives up a TLS handshake it has not finished 3 s after it began.
constexpr std::chrono::seconds kHostHandshakeDeadline{3};

struct HostExchange {
    uint16_t port = 10086;
    std::vector<std::string> segments;
    std::chrono::milliseconds gap{0};      // between segments
    std::string caFile;                    // non-empty: TLS, verified against this file and IP 127.0.0.1
    bool untilFramed = false;              // stop reading once a whole 200 framing is in, not at the close
    std::chrono::milliseconds timeout{0};  // each read and write of the connection; 0: none
    // TLS: the most connections made, as a browser connects again after the host dropped
    // a handshake at its deadline on a busy machine.
    int connections = 1;
};

// Runs the exchange; false when no connection (or no verified handshake) could be made.
// It connects again (up to `connections` in all) only when the host closed the last
// connection at least its deadline after the connect without having finished its side of
// the handshake: nothing came back and no session was issued. A close sooner, after the
// host's side of the handshake or by this side's time-out is the host's answer.
bool runHostExchange(const HostExchange& exchange, std::string& received);

// True when `reply` holds a whole 200 framing: its header block and Content-Length bytes.
bool wholeFraming(const std::string& reply);

}  // namespace vektest
