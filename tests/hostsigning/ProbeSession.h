// dispatch_probe as the suites drive it: the bodies of one page session as its input
// lines, the framed replies read back from its output.
#pragma once

#include "TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace portaltest {

struct ProbeOutcome {
    vektest::ProcessResult process;
    std::vector<std::string> replies;  // one per body, in order; a no-reply body gives ""
    bool framed = false;               // the output was whole "LEN n" frames and nothing else
};

// Splits "LEN n\n", n bytes, "\n" frames; false when the text is anything else.
bool readFrames(const std::string& text, std::vector<std::string>& replies);

// Runs dispatch_probe over `bodies` (one line each) in a process of its own, with extra
// environment entries; input and output files live in `dir`.
ProbeOutcome runProbe(const std::vector<std::string>& bodies, const std::vector<std::string>& env,
                      const vektest::TempDir& dir, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace portaltest
