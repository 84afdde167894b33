// The PIN state file of a device: remaining user and administrator retries and the
// salted verifiers of both PINs. Processes share a device, so every change happens
// under the device's lock file and replaces the state file atomically.
#pragma once

#include <functional>
#include <string>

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

    bool parse(const std::string& text);
    std::string serialize() const;
};

// Reads the state, runs `change` on it and writes it back when `change` returns true,
// all under the device lock; files `change` stages are committed with it, the state
// last. False when the state cannot be read or written.
bool updatePinState(const Device& device, const std::function<bool(PinState&, StagedFiles&)>& change);
bool readPinState(const Device& device, PinState& state);

}  // namespace softkey
