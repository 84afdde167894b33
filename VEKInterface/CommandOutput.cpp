// getCmdLineString: runs a shell command and keeps the last line it printed. The
// output is read through a pipe, so concurrent callers never share a scratch file.
#include "CBoundary.h"
#include "LineReader.h"
#include "VekProcess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using vek::forEachLine;

struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// False when the command cannot be started; `lastLine` stays empty when it printed nothing.
bool readLastLine(const char* command, std::optional<std::string>& lastLine) {
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command, "re"));
    if (!pipe) return false;
    forEachLine(pipe.get(), [&](const char* line, size_t length) {
        std::string text(line, length);
        const size_t end = text.find('\n');
        if (end != std::string::npos) text.resize(end);
        lastLine = std::move(text);
        return true;
    });
    return true;
}

}  // namespace

int getCmdLineString(const char* cmd, char* result, int maxlen) {
    if (!cmd) return -1;
    return vek::noThrow<int>(-1, [&] {
        std::optional<std::string> lastLine;
        if (!readLastLine(cmd, lastLine)) {
            std::fprintf(stderr, "open policy tmp file with err:%s\n", std::strerror(errno));
            return -1;
        }
        if (lastLine && result && maxlen > 0) {
            std::snprintf(result, static_cast<size_t>(maxlen), "%s", lastLine->c_str());
        }
        return 0;
    });
}
