/*
 * Stands in for the command layer in the HTTP tests. getPortalContent first records each body and
 * its origin under one mutex, then builds its reply from the text before the first ':'. The Take
 * functions swap out those records and clear them, so every test reads only what it caused.
 * PatternBytes is shared by the stub and by the tests that check its "bytes:<n>" reply.
 */
#include "RecordingPortal.h"

#include "PortalContent.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hosthttp {
namespace {

// One mutex guards both vectors, so a body and its origin are appended together and stay at the
// same index.
std::mutex recordLock;
std::vector<std::string> recordedBodies;                  // guarded by recordLock
std::vector<std::optional<std::string>> recordedOrigins;  // guarded by recordLock

}  // namespace

std::vector<std::string> TakeRecordedBodies() {
    std::lock_guard<std::mutex> lock(recordLock);
    std::vector<std::string> bodies;
    // The swap hands back the whole record and leaves it empty in one step under the lock, so a
    // concurrent append lands either in this batch or in the next one.
    bodies.swap(recordedBodies);
    return bodies;
}

std::vector<std::optional<std::string>> TakeRecordedOrigins() {
    std::lock_guard<std::mutex> lock(recordLock);
    std::vector<std::optional<std::string>> origins;
    origins.swap(recordedOrigins);
    return origins;
}

// Cycles through the lowercase alphabet. For example, n = 28 gives "abcdefghijklmnopqrstuvwxyzab",
// and n = 0 gives "".
std::string PatternBytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

}  // namespace hosthttp

int getPortalContent(const char* body, char** out, const char* origin) {
    {
        std::lock_guard<std::mutex> lock(hosthttp::recordLock);
        // Recording happens before any parsing, so bodies without a ':' are recorded too.
        hosthttp::recordedBodies.emplace_back(body);
        hosthttp::recordedOrigins.push_back(origin ? std::optional<std::string>(origin) : std::nullopt);
    }
    *out = nullptr;
    const char* colon = std::strchr(body, ':');
    // A body without ':' gets no reply: the result stays NULL and the count is 0.
    if (!colon) return 0;
    const std::string name(body, colon);
    const std::string reply =
        name == "bytes" ? hosthttp::PatternBytes(std::strtoul(colon + 1, nullptr, 10)) : "ok " + name;
    if (reply.empty()) return 0;
    *out = static_cast<char*>(std::malloc(reply.size()));
    std::memcpy(*out, reply.data(), reply.size());
    return static_cast<int>(reply.size());
}
