/*
 * Reads the update policy: opens the path as a regular file without following links, takes a
 * non-blocking shared flock, reads at most 198 bytes, then unlocks and closes before parsing. Only
 * the first line, line feed included, is parsed, and it must be a whole JSON object. A first line
 * longer than the limit is cut, so its JSON fails to parse and the pass has no policy.
 */
#include "UpdatePolicy.h"

#include "PosixKit/Handles.h"
#include "PosixKit/SharedOpen.h"
#include "UpdateJson.h"
#include "UpdateLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The first line's bytes the reader takes, its line feed included.
constexpr size_t kMaxPolicyLine = 198;

// The first line, cut at kMaxPolicyLine bytes; false for an empty file or a read error.
bool ReadFirstLine(int fd, std::string& line) {
    char buffer[kMaxPolicyLine];
    size_t used = 0;
    // Short reads continue until the buffer is full or end of file is reached.
    while (used < sizeof(buffer)) {
        const ssize_t got = read(fd, buffer + used, sizeof(buffer) - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    if (used == 0) return false;
    line.assign(buffer, used);
    const size_t lineEnd = line.find('\n');
    // Text after the first line feed is dropped; a file without a line feed is kept whole, up to
    // 198 bytes.
    if (lineEnd != std::string::npos) line.resize(lineEnd + 1);
    return true;
}

}  // namespace

bool ReadUpdatePolicy(const std::string& path, UpdatePolicy& policy) {
    if (access(path.c_str(), F_OK) != 0) return false;
    // O_NONBLOCK keeps the open from waiting, for example on a FIFO at that path.
    PosixKit::UniqueFd file(PosixKit::OpenRegularFile(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!file.Valid()) return false;
    if (flock(file.Get(), LOCK_SH | LOCK_NB) != 0) {
        UpdateLog("flock failed ...");
        return false;
    }
    std::string line;
    const bool read = ReadFirstLine(file.Get(), line);
    // The lock is released straight after reading, so a writer waits only for the read, not the
    // parse.
    flock(file.Get(), LOCK_UN);
    file.Reset();
    if (!read) {
        UpdateLog("after flock fgets fileContent failed ...");
        return false;
    }
    Json::Value root;
    // isInt needs a value that fits int: 3.5 or 5000000000 is refused.
    if (!ParseWholeObject(line, root) || !root["downurl"].isString() || !root["cycletime"].isInt()) {
        UpdateLog("downurl or cycletime isNull");
        return false;
    }
    policy.downUrl = root["downurl"].asString();
    policy.cycleTime = root["cycletime"].asInt();
    return true;
}
