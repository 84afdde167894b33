// The frame of every provider call: refused once the library closed, else idle PIN
// sessions ended, injected faults first, then the body, with every exception turned into
// a code (nothing crosses the boundary) and one journal line.
#pragma once

#include "Codes.h"
#include "Journal.h"
#include "ProviderEntry.h"
#include "ProviderState.h"
#include "VEKType.h"

#include <cstdio>
#include <string>

namespace softkey {

inline std::string noArguments() { return std::string(); }

// `body(bool emptyResult)` returns the code; emptyResult asks it to succeed without output.
// `arguments()` gives the journal's text of the arguments; it runs inside the guard too.
template <typename Arguments, typename Body>
ULONG guardedCall(const char* operation, const char* faultName, Arguments&& arguments, Body&& body) {
    const ProviderEntry entry;
    if (!entry) return kFailed;
    ULONG code = kFailed;
    try {
        // No thread watches the clock: every call ends the sessions left unused too long.
        providerState().pins.forgetIdle();
        const Fault fault = currentUiConfig()->faultFor(faultName);
        code = fault.active && !fault.emptyResult ? fault.code : body(fault.emptyResult);
    } catch (...) {
        code = kFailed;
    }
    try {
        char result[24];
        snprintf(result, sizeof(result), "0x%08lX", code);
        journalCall(std::string(operation) + "(" + arguments() + ") = " + result);
    } catch (...) {
    }
    return code;
}

}  // namespace softkey
