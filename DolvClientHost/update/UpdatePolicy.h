// The update policy file "down.conf" as the update loop reads it each pass: one line of
// at most 198 bytes holding a JSON object with a string "downurl" and an integer
// "cycletime". The host writes it under an exclusive lock; the reader never waits for
// that lock, so a stuck writer cannot stop updates (the pass is skipped instead).
#pragma once

#include <string>

struct UpdatePolicy {
    std::string downUrl;
    int cycleTime = 0;
};

// The policy in `policy`, or false when this pass has none (logged as the loop logs it:
// "flock failed ...", "after flock fgets fileContent failed ...", "downurl or cycletime isNull";
// a missing or unopenable file, a link, or no regular file, silently).
bool ReadUpdatePolicy(const std::string& path, UpdatePolicy& policy);
