// getCmdLineString: runs a shell command and keeps the last line it printed. The
// output goes to an anonymous in-memory file, so concurrent callers never share a
// scratch file, and only the shell is awaited: a background job it leaves running
// with our output cannot hold the call up.
#include "CBoundary.h"
#include "LineReader.h"
#include "RunProgram.h"
#include "VekProcess.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using vek::forEachLine;

struct StreamCloser {
    void operator()(FILE* stream) const { fclose(stream); }
};

// False when the command cannot be started; `lastLine` stays empty when it printed nothing.
bool readLastLine(const char* command, std::optional<std::string>& lastLine) {
    const int fd = memfd_create("command-output", MFD_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<FILE, StreamCloser> output(fdopen(fd, "r"));
    if (!output) {
        close(fd);
        return false;
    }
    if (!vek::runProgramWithOutput({"/bin/sh", "-c", command}, fd) || lseek(fd, 0, SEEK_SET) != 0) return false;
    forEachLine(output.get(), [&](const char* line, size_t length) {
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
