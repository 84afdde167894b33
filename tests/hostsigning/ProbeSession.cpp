/*
 * Runs dispatch_probe as a child process and reads its replies back. runProbe writes one body per
 * line into a file in the temp directory and starts the probe with that file as standard input and
 * a second file as its --out. It then hands the output file to readFrames, which splits it into
 * replies. framed is false when the output is anything other than whole frames.
 */
#include "ProbeSession.h"

#include <cstdlib>

namespace portaltest {

bool readFrames(const std::string& text, std::vector<std::string>& replies) {
    replies.clear();
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 4, "LEN ") != 0) return false;
        const size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos) return false;
        const std::string digits = text.substr(at + 4, lineEnd - at - 4);
        // A length line that has no digits, or holds any character other than a digit, fails here,
        // so strtoul never sees a sign or a space.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        const size_t length = std::strtoul(digits.c_str(), nullptr, 10);
        const size_t start = lineEnd + 1;
        // The payload must be followed by its own newline. For example, "LEN 2\nok\n" gives
        // lineEnd 5 and start 6, so it needs a size of at least 9 and a newline at text[8].
        if (text.size() < start + length + 1 || text[start + length] != '\n') return false;
        replies.push_back(text.substr(start, length));
        at = start + length + 1;
    }
    return true;
}

ProbeOutcome runProbe(const std::vector<std::string>& bodies, const std::vector<std::string>& env,
                      const vektest::TempDir& dir, std::chrono::seconds timeout) {
    std::string input;
    for (const std::string& body : bodies) input += body + "\n";
    const std::string in = dir.file("bodies.txt");
    const std::string out = dir.file("replies.txt");
    vektest::writeFile(in, input);
    // The sanitizer's dlopen ignores the toolkit's run path when it opens the provider.
    std::vector<std::string> probeEnv = env;
    probeEnv.push_back(std::string("LD_LIBRARY_PATH=") + VEK_TEST_BIN_DIR);
    ProbeOutcome outcome;
    outcome.process = vektest::runProcess({vektest::builtFile("dispatch_probe"), "--out", out}, probeEnv, timeout, in);
    outcome.framed = readFrames(vektest::readFile(out), outcome.replies);
    return outcome;
}

}  // namespace portaltest
