// The frame of every provider call: injected faults first, then the body, with every
// exception turned into a code (nothing crosses the boundary) and one journal line.
#pragma once

#include "Codes.h"
#include "Journal.h"
#include "Settings.h"
#include "UiConfig.h"
#include "VEKType.h"

#include <cstdio>
#include <string>

namespace softkey {

// `body(bool emptyResult)` returns the code; emptyResult asks it to succeed without output.
template <typename Body>
ULONG guardedCall(const char* operation, const std::string& faultName, const std::string& arguments, Body&& body) {
    ULONG code = kFailed;
    try {
        const Fault fault = injectedFault(storeRoot(), faultName);
        code = fault.active && !fault.emptyResult ? fault.code : body(fault.emptyResult);
    } catch (...) {
        code = kFailed;
    }
    try {
        char result[24];
        snprintf(result, sizeof(result), "0x%08lX", code);
        journalCall(std::string(operation) + "(" + arguments + ") = " + result);
    } catch (...) {
    }
    return code;
}

}  // namespace softkey
