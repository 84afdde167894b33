#include "PinState.h"

#include "Device.h"
#include "Files.h"

#include <cstdlib>
#include <sstream>

namespace softkey {

bool PinState::parse(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool haveUser = false, haveAdmin = false;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "user_retries") {
            userRetries = std::atoi(value.c_str());
            haveUser = true;
        } else if (key == "admin_retries") {
            adminRetries = std::atoi(value.c_str());
            haveAdmin = true;
        } else if (key == "user_pin") {
            userVerifier = value;
        } else if (key == "admin_pin") {
            adminVerifier = value;
        }
    }
    return haveUser && haveAdmin;
}

std::string PinState::serialize() const {
    std::ostringstream out;
    out << "user_retries=" << userRetries << "\n"
        << "admin_retries=" << adminRetries << "\n"
        << "user_pin=" << userVerifier << "\n"
        << "admin_pin=" << adminVerifier << "\n";
    return out.str();
}

bool readPinState(const Device& device, PinState& state) {
    std::string text;
    return readWholeFile(device.statePath(), text) && state.parse(text);
}

bool updatePinState(const Device& device, const std::function<bool(PinState&, StagedFiles&)>& change) {
    FileLock lock(device.lockPath());
    if (!lock.Locked()) return false;
    PinState state;
    if (!readPinState(device, state)) return false;
    StagedFiles files(kStoreFileMode);
    if (!change(state, files)) return true;
    return files.Stage(device.statePath(), state.serialize()) && files.Commit();
}

}  // namespace softkey
