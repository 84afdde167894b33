/*
 * Answers the PIN prompt from the current ui.conf after the configured delay. A missing answer or
 * "cancel" yields kCancelled and leaves pin unchanged. Each prompt writes one trace line that
 * records only whether an answer was given.
 */
#include "PinPrompt.h"

#include "Codes.h"
#include "ProviderState.h"
#include "Settings.h"
#include "Trace.h"

#include <chrono>
#include <thread>

namespace softkey {

void dialogDelay(int milliseconds) {
    // Zero or negative delays return at once.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

unsigned long promptForPin(const std::string& deviceName, const std::string& serial, Secret& pin) {
    const std::string root = storeRoot();
    const std::shared_ptr<const UiConfig> config = currentUiConfig();
    dialogDelay(config->delayMs());
    Secret answer(config->get("pin"));
    const bool cancelled = answer.Empty() || answer.Str() == "cancel";
    appendTrace(root, "pindialog",
                "device=" + traceEscape(deviceName) + " serial=" + serial + " answer=" +
                    (answer.Empty() ? "none"
                     : cancelled    ? "cancel"
                                    : "given"));
    if (cancelled) return kCancelled;
    pin = answer;
    return kOk;
}

}  // namespace softkey
