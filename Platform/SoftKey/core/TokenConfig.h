// token.ini: one device's label, the library name and interface type it answers
// for, an optional product identifier and its PIN rules.
#pragma once

#include <string>

namespace softkey {

struct TokenConfig {
    std::string label;
    std::string libname = "libsoftkey.so";
    int interfaceType = 101;  // SKF
    std::string pvid;
    int pinMinLength = 4;
    int pinMaxLength = 16;
    int maxRetries = 10;

    // Lines "key=value" ('#' and ';' comments, an optional "[token]" section).
    // Unknown keys are ignored; false with `error` set for a value that cannot be read.
    bool parse(const std::string& text, std::string& error);
    std::string serialize() const;
};

// Interface type by name ("SKF", "SKF11", "P11", "CSP", "GA_NOM", ... or a number); 0 when unknown.
int interfaceTypeByName(const std::string& name);
std::string interfaceTypeName(int type);

}  // namespace softkey
