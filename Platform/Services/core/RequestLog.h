// What a stand-in tells its test: one line per request it received, "request <hex>"
// with the request's bytes in lower-case hex. Lines from concurrent connections never
// mix. Any thread may call.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace vekservices {

// Lower-case hex of `bytes`, two digits per byte.
std::string toHex(const std::string& bytes);
// The bytes of a hex text (either case); false for an odd length or a non-hex digit.
bool fromHex(const std::string& hex, std::string& bytes);

// The callback services call with each request's bytes.
using RequestObserver = std::function<void(const std::string& request)>;

// Writes "ready <port>" and "request <hex>" lines to a stream, flushed one by one.
class RequestLog {
public:
    explicit RequestLog(FILE* out) : out_(out) {}

    void ready(unsigned port);
    void request(const std::string& bytes);
    RequestObserver observer() {
        return [this](const std::string& bytes) { request(bytes); };
    }

private:
    void line(const std::string& text);

    FILE* out_;
    std::mutex lock_;  // one line at a time on out_
};

}  // namespace vekservices
