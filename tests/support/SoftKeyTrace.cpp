/*
 * Reads the trace.log of a software-key store and takes it apart: the whole file, the lines of one
 * event, one blank-delimited field of a line, and the filters field as numbered, percent-decoded
 * entries.
 */
#include "SoftKeyTrace.h"

#include "TestSupport.h"

#include <sstream>

namespace vektest {
namespace {

// The two characters after a '%' are read as hex and give one byte, so "a%20b" becomes "a b"; a
// '%' too near the end stays as it is.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string softKeyTrace(const std::string& root) {
    const std::string path = root + "/trace.log";
    return fileExists(path) ? readFile(path) : std::string();
}

std::vector<std::string> softKeyTraceEvents(const std::string& root, const std::string& event) {
    std::vector<std::string> lines;
    std::istringstream in(softKeyTrace(root));
    for (std::string line; std::getline(in, line);) {
        if (line.find(" event=" + event) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The leading blank keeps "xfilters=" from matching "filters"; with no later blank the value runs
// to the end of the line.
std::string traceField(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

FilterTrace traceFilters(const std::string& listLine) {
    FilterTrace trace;
    std::istringstream items(traceField(listLine, "filters"));
    for (std::string item; std::getline(items, item, ';');) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        // For "filters=2:a%20b;x" this gives (2, "a b") and skips "x", which has no colon.
        trace.emplace_back(std::stoi(item.substr(0, colon)), percentDecoded(item.substr(colon + 1)));
    }
    return trace;
}

}  // namespace vektest
