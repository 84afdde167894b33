// Devices logged in by this process: the PIN of a successful LOGIN is kept (in memory
// only, wiped on LOGOUT) until the process ends. Thread-safe.
#pragma once

#include "Files.h"

#include <string>

namespace softkey {

void rememberLogin(const std::string& deviceDir, const Secret& pin);
void forgetLogin(const std::string& deviceDir);
// Replaces the PIN of a logged-in device (after a PIN change); nothing otherwise.
void updateLogin(const std::string& deviceDir, const Secret& pin);
bool loggedInPin(const std::string& deviceDir, Secret& pin);

}  // namespace softkey
