/*
 * Reads and writes the key=value text of a device's token.ini. parse walks the lines and skips
 * blanks, comments, section headers and lines without '='. It sets each known field, and only
 * after every line is read does it check the library name length and the PIN bounds. serialize
 * writes the fields back under a [token] section. Interface types go through one name table in
 * both directions, so a name read by parse can come back different from serialize when two names
 * share a value.
 */
#include "TokenConfig.h"

#include <strings.h>
#include <cstdlib>
#include <sstream>

namespace softkey {

namespace {

struct TypeName {
    const char* name;
    int value;
};

// Several names share one value and interfaceTypeName returns the first it meets, so "SKF11" is
// written back as "SKF" and "P11_PLA1" as "PLA1".
const TypeName kTypeNames[] = {
    {"SKF", 101},    {"SKF11", 101},      {"P11", 201},   {"CSP", 1},         {"GA_NOM", 202}, {"P11_GA_NOM", 202},
    {"GA_BAK", 203}, {"P11_GA_BAK", 203}, {"PLA1", 204},  {"P11_PLA1", 204},  {"PLA2", 205},   {"P11_PLA2", 205},
    {"PLA3", 206},   {"P11_PLA3", 206},   {"FIN56", 207}, {"P11_FIN56", 207}, {"PM", 208},
};

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool readNumber(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use: "12x" leaves end on 'x' and fails. An
    // empty text is refused explicitly, because strtol would give 0 with end already on the
    // terminator. Out-of-range values such as 0 or 256 for 1..255 fail too, and `value` is left
    // untouched on every failure.
    if (text.empty() || *end != '\0' || number < low || number > high) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

int interfaceTypeByName(const std::string& name) {
    for (const TypeName& entry : kTypeNames) {
        if (strcasecmp(entry.name, name.c_str()) == 0) return entry.value;
    }
    int number = 0;
    // A name not in the table is read as a decimal number from 1 to 65535; anything else gives 0,
    // which parse reports as a bad value.
    return readNumber(name, 1, 0xFFFF, number) ? number : 0;
}

std::string interfaceTypeName(int type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.value == type) return entry.name;
    }
    // A value missing from the table is written as its decimal number, which interfaceTypeByName
    // reads back when it lies in 1..65535.
    return std::to_string(type);
}

bool TokenConfig::parse(const std::string& text, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        // Every line starting with '[' is skipped, not only "[token]", so keys under any section
        // header land in the same fields.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const size_t eq = line.find('=');
        // A line without '=' is ignored rather than reported.
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        bool ok = true;
        if (key == "label") {
            label = value;
        } else if (key == "libname") {
            libname = value;
        } else if (key == "type") {
            interfaceType = interfaceTypeByName(value);
            ok = interfaceType != 0;
        } else if (key == "pvid") {
            pvid = value;
            // At most 31 bytes are accepted; a value of 32 bytes or more is a bad value and stops
            // the parse.
            ok = value.size() < 32;
        } else if (key == "pin_min") {
            // On failure readNumber leaves the field at its previous value and parse returns false
            // at once.
            ok = readNumber(value, 1, 255, pinMinLength);
        } else if (key == "pin_max") {
            ok = readNumber(value, 1, 255, pinMaxLength);
        } else if (key == "max_retries") {
            ok = readNumber(value, 1, 255, maxRetries);
        }
        if (!ok) {
            error = "token.ini: bad value for " + key;
            return false;
        }
    }
    // Checked after all lines: an explicit empty "libname=" fails here, while a file with no
    // libname line keeps the default name and passes.
    if (libname.empty() || libname.size() > 1023) {
        error = "token.ini: libname must hold 1 to 1023 bytes";
        return false;
    }
    // Checked at the end, so pin_max may come before pin_min in the file; equal lengths pass.
    if (pinMinLength > pinMaxLength) {
        error = "token.ini: pin_min is larger than pin_max";
        return false;
    }
    return true;
}

std::string TokenConfig::serialize() const {
    std::ostringstream out;
    out << "[token]\n"
        << "label=" << label << "\n"
        << "libname=" << libname << "\n"
        << "type=" << interfaceTypeName(interfaceType) << "\n";
    if (!pvid.empty()) out << "pvid=" << pvid << "\n";
    out << "pin_min=" << pinMinLength << "\n"
        << "pin_max=" << pinMaxLength << "\n"
        << "max_retries=" << maxRetries << "\n";
    return out.str();
}

}  // namespace softkey
