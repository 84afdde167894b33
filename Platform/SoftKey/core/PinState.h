// The PIN state file of a device: remaining user and administrator retries, the
// salted verifiers of both PINs and, while a change of several files is being
// committed, its journal. Processes share a device, so every change happens under
// the device's lock file and replaces the state file atomically.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace PosixKit {
class StagedFiles;
}

namespace softkey {

class Device;
using StagedFiles = PosixKit::StagedFiles;

struct PinState {
    int userRetries = 0;
    int adminRetries = 0;
    std::string userVerifier;
    std::string adminVerifier;
    // Staged files (temporary, target; names within the device directory) that a
    // committed change still has to rename into place.
    std::vector<std::pair<std::string, std::string>> pending;

    bool parse(const std::string& text);
    std::string serialize() const;
};

// Opens the device under its lock: finishes a change a killed process committed,
// removes the temporaries of one killed before its commit, reads the state and runs
// `change` on it. When `change` returns true, the state is written back (if it or the
// staged files changed anything). Files `change` stages commit in one step: the state,
// naming them in its journal, replaces the old one first, then they are renamed into
// place; a kill in between is finished at the next opening.
// False when the state cannot be read (traced as a state error, see below) or written.
bool updatePinState(const Device& device, const std::function<bool(PinState&, StagedFiles&)>& change);

// Logs a state file that cannot serve its device (`reason`: "unreadable", "toolarge",
// "verifier" for a PIN verifier that cannot be checked against).
void traceStateError(const Device& device, const std::string& reason);

}  // namespace softkey
