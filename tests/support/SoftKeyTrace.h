// Reads the software key's trace (trace.log in its store): one line per event,
// "key=value" fields separated by blanks.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vektest {

// The whole trace of the store at `root` ("" when nothing was traced yet).
std::string softKeyTrace(const std::string& root);

// Trace lines of one event ("list", "certdialog", "pindialog"), oldest first.
std::vector<std::string> softKeyTraceEvents(const std::string& root, const std::string& event);

// The value of "key=" in a trace line, up to the next blank ("" when absent).
std::string traceField(const std::string& line, const std::string& key);

// The filters field of a listing event: (filter type, percent-decoded value) in order.
using FilterTrace = std::vector<std::pair<int, std::string>>;
FilterTrace traceFilters(const std::string& listLine);

}  // namespace vektest
