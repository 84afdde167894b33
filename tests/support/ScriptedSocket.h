// A socket that plays scripted segments as reads, for the HTTP reader's tests and fuzz
// target: a read never spans two segments; past the end every read finds the connection
// closed and is counted. Sends succeed and are dropped. Header-only (no test framework).
#pragma once

#include "VekSocket.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vektest {

class ScriptedSocket : public IVEKSocket {
public:
    explicit ScriptedSocket(std::vector<std::string> segments) : segments_(std::move(segments)) {}
    DWORD ConnectServer(ULONG, USHORT) override { return 0; }
    DWORD Disconnect() override { return 0; }
    DWORD Send(char*, int&, int) override { return 0; }
    DWORD Recv(char* buf, int& len, int) override {
        if (next_ == segments_.size()) {
            ++readsAfterEnd;
            len = 0;
            return 0;
        }
        const std::string& segment = segments_[next_];
        const size_t count = std::min(static_cast<size_t>(len), segment.size() - offset_);
        segment.copy(buf, count, offset_);
        len = static_cast<int>(count);
        if ((offset_ += count) == segment.size()) {
            ++next_;
            offset_ = 0;
        }
        return 0;
    }

    int readsAfterEnd = 0;

private:
    std::vector<std::string> segments_;
    size_t next_ = 0, offset_ = 0;
};

}  // namespace vektest
