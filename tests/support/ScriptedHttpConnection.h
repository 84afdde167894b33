// A connection of the host's HTTP service that plays scripted reads and keeps what is
// written, for the request tests and the fuzz target: a read never spans two segments, a
// segment marked as a time-out makes a read fail, and past the end every read finds the
// connection closed and is counted. Writes take at most `writeLimit` bytes each.
// Header-only (no test framework); the user links the service's object library.
#pragma once

#include "HttpConnection.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace vektest {

struct ScriptedRead {
    std::string bytes;
    bool timesOut = false;  // the read fails as the socket's receive time-out makes it
};

class ScriptedHttpConnection : public HttpConnection {
public:
    explicit ScriptedHttpConnection(std::vector<ScriptedRead> reads, size_t writeLimit = SIZE_MAX)
        : reads_(std::move(reads)), writeLimit_(writeLimit) {}

    int Read(char* buffer, int size) override {
        ++readCount;
        if (next_ == reads_.size()) {
            ++readsAfterEnd;
            return 0;
        }
        const ScriptedRead& read = reads_[next_];
        if (read.timesOut) {
            ++next_;
            return -1;
        }
        const size_t count = std::min(static_cast<size_t>(size), read.bytes.size() - offset_);
        read.bytes.copy(buffer, count, offset_);
        if ((offset_ += count) == read.bytes.size()) {
            ++next_;
            offset_ = 0;
        }
        return static_cast<int>(count);
    }

    int Write(const char* data, int size) override {
        const size_t count = std::min(static_cast<size_t>(size), writeLimit_);
        written.append(data, count);
        ++writeCount;
        return static_cast<int>(count);
    }

    std::string written;
    int readCount = 0;
    int readsAfterEnd = 0;
    int writeCount = 0;

private:
    std::vector<ScriptedRead> reads_;
    size_t next_ = 0, offset_ = 0;
    size_t writeLimit_;
};

}  // namespace vektest
