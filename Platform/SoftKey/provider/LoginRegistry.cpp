/*
 * Keeps a process-wide map from device directory to PIN behind one mutex, created on first use.
 * Storing a PIN overwrites any previous one, forgetting removes it, and a lookup copies the PIN
 * out and reports whether one was found.
 */
#include "LoginRegistry.h"

#include <map>
#include <mutex>

namespace softkey {

namespace {

struct Logins {
    std::mutex mutex;  // guards pins
    std::map<std::string, Secret> pins;
};

Logins& logins() {
    static Logins instance;
    return instance;
}

}  // namespace

void rememberLogin(const std::string& deviceDir, const Secret& pin) {
    std::lock_guard<std::mutex> lock(logins().mutex);
    logins().pins[deviceDir] = pin;
}

void forgetLogin(const std::string& deviceDir) {
    std::lock_guard<std::mutex> lock(logins().mutex);
    logins().pins.erase(deviceDir);
}

// A device with no stored PIN gets no entry, so a PIN change alone never creates a login.
void updateLogin(const std::string& deviceDir, const Secret& pin) {
    std::lock_guard<std::mutex> lock(logins().mutex);
    auto it = logins().pins.find(deviceDir);
    if (it != logins().pins.end()) it->second = pin;
}

bool loggedInPin(const std::string& deviceDir, Secret& pin) {
    std::lock_guard<std::mutex> lock(logins().mutex);
    auto it = logins().pins.find(deviceDir);
    if (it == logins().pins.end()) return false;
    pin = it->second;
    return true;
}

}  // namespace softkey
