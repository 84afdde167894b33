// The command layer as the HTTP tests see it: getPortalContent records every body it is
// handed, and the origin with it, and answers "bytes:<n>" with n bytes of a repeating alphabet, any other
// "name:..." with "ok <name>", and a body without ':' with nothing (NULL, 0), as the real
// one does. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hosthttp {

// The bodies handed over since the last call, oldest first; clears the record.
std::vector<std::string> TakeRecordedBodies();

// The origins handed over with the bodies since the last call, oldest first (none: the
// request had no Origin header); clears the record.
std::vector<std::optional<std::string>> TakeRecordedOrigins();

// The n bytes the stub answers "bytes:<n>" with.
std::string PatternBytes(size_t n);

}  // namespace hosthttp
