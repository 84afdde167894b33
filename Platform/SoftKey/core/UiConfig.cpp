/*
 * Holds ui.conf's key=value settings in a map and answers the typed questions asked of them: the
 * dialog delay, injected faults and switched-off factories. parse keeps the last value of a
 * repeated key. writeAnswers rewrites the file through replaceFile with the answered keys moved to
 * its end. The values are wiped when the object is destroyed.
 */
#include "UiConfig.h"

#include "PosixKit/Secret.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace softkey {

namespace {

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

UiConfig::~UiConfig() {
    for (auto& entry : values_) {
        // On an empty string &s[0] refers to the terminator and the size is 0, so nothing is
        // written there.
        PosixKit::Wipe(&entry.second[0], entry.second.size());
    }
}

bool UiConfig::parse(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        // Only '#' starts a comment here: a line beginning with ';' or '[' that holds an '='
        // becomes an entry.
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // A later line overwrites an earlier one with the same key; everything after the first '='
        // is the value, so "pin=a=b" gives "a=b".
        values_[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return true;
}

std::string UiConfig::get(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

int UiConfig::delayMs() const {
    const long value = std::strtol(get("delay_ms").c_str(), nullptr, 10);
    // A missing or non-numeric value reads as 0; for example "90000" is capped at 60000 and "-5"
    // is raised to 0.
    return value < 0 ? 0 : value > 60000 ? 60000 : static_cast<int>(value);
}

bool UiConfig::writeAnswers(const std::string& root, const std::map<std::string, std::string>& answers) {
    std::string old;
    readWholeFile(root + "/ui.conf", old);
    std::ostringstream out;
    std::istringstream lines(old);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // Old lines whose key is being answered are dropped, so each answered key appears exactly
        // once, in the block written below.
        if (eq != std::string::npos && answers.count(trim(line.substr(0, eq)))) continue;
        out << line << "\n";
    }
    // std::map iterates in key order, so the answers are appended sorted by key.
    for (const auto& answer : answers) out << answer.first << "=" << answer.second << "\n";
    // The directory is created first so that the first answer for a fresh root can be written.
    return makeDirectory(root) && replaceFile(root + "/ui.conf", out.str());
}

Fault UiConfig::faultFor(const std::string& operation) const {
    Fault fault;
    const std::string value = get("fail." + operation);
    if (value.empty()) return fault;
    fault.active = true;
    if (value == "empty") {
        fault.emptyResult = true;
    } else {
        // Base 0 accepts hex "0x1A", octal "017" or decimal; a value that reads as 0, including
        // text that is not a number, leaves the fault inactive.
        fault.code = std::strtoul(value.c_str(), nullptr, 0);
        if (fault.code == 0) fault.active = false;
    }
    return fault;
}

bool UiConfig::factoryDisabled(const std::string& kind) const { return get("factory." + kind) == "null"; }

}  // namespace softkey
