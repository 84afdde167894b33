// The call journal: every live journal object that is switched on receives one line
// per provider call of the process ("Operation(arguments) = 0xCODE"; PINs never appear).
// Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <string>

namespace softkey {

class Journal {
public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void enable(bool on, bool headerLine);
    void clear();
    // The journal text; stays the same (and valid) until the next snapshot() while no
    // provider call is made in between.
    const char* snapshot();

    void append(const std::string& line);

private:
    std::mutex mutex_;  // guards the members below
    bool enabled_ = false;
    bool headerLine_ = false;
    std::deque<std::string> lines_;
    std::string snapshot_;
};

// Sends one line to every enabled journal.
void journalCall(const std::string& line);

}  // namespace softkey
