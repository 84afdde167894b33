// The call journal: every live journal object that is switched on receives one line
// per provider call of the process ("Operation(arguments) = 0xCODE"; PINs never appear).
// Thread-safe; a forked child starts with every journal empty.
#pragma once

#include <deque>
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

private:
    friend struct JournalRegistry;
    friend void journalCall(const std::string& line);

    void append(const std::string& line);  // under the registry's mutex

    // Under the registry's mutex, which guards every journal.
    bool enabled_ = false;
    bool headerLine_ = false;
    std::deque<std::string> lines_;
    std::string snapshot_;
};

// Sends one line to every enabled journal.
void journalCall(const std::string& line);

}  // namespace softkey
