// The answers of the dialogs when there is no screen, read from <store root>/ui.conf
// at every prompt, and the test hooks kept in the same file:
//   cert=first|index:N|serial:HEX|cancel|none|error:0xCODE
//   pin=PIN|cancel          delay_ms=N
//   fail.<Operation>=0xCODE|empty      factory.<Kind>=null
//   fail.ChangePinWrite=N   (the Nth key file a user PIN change writes fails)
#pragma once

#include "Files.h"

#include <map>
#include <string>

namespace softkey {

// A fault injected for one operation: fail with `code`, or succeed with an empty result.
struct Fault {
    bool active = false;
    bool emptyResult = false;
    unsigned long code = 0;
};

class UiConfig {
public:
    UiConfig() = default;
    UiConfig(const UiConfig&) = default;
    UiConfig& operator=(const UiConfig&) = default;
    ~UiConfig();  // wipes the values: the file may hold a PIN answer

    // Lines "key=value"; '#' starts a comment line.
    bool parse(const std::string& text);

    bool has(const std::string& key) const { return values_.count(key) != 0; }
    std::string get(const std::string& key) const;
    // Milliseconds the dialogs wait before they answer (0..60000).
    int delayMs() const;
    // The fault "fail.<operation>" injects, if any.
    Fault faultFor(const std::string& operation) const;
    // True when "factory.<kind>=null" switches a factory off.
    bool factoryDisabled(const std::string& kind) const;

    // Writes the answers (and keeps every other line of an existing file).
    static bool writeAnswers(const std::string& root, const std::map<std::string, std::string>& answers);

private:
    std::map<std::string, std::string> values_;
};

}  // namespace softkey
