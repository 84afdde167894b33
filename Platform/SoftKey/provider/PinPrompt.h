// The PIN prompt without a screen: answers "pin=PIN" or "pin=cancel" from ui.conf,
// after "delay_ms", and leaves a trace line (without the PIN).
#pragma once

#include "Files.h"

#include <string>

namespace softkey {

// kOk with the PIN, or kCancelled (also when ui.conf holds no answer).
unsigned long promptForPin(const std::string& deviceName, const std::string& serial, Secret& pin);

// Waits the configured delay of a dialog.
void dialogDelay(int milliseconds);

}  // namespace softkey
