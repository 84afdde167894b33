// The pipe IPC's own trace file, written only while the trace flag file exists.
#include "PipeIPC.h"
#include "VekAppendFile.h"
#include "VekPaths.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// Only a flag file that root or this process's own user made switches tracing on:
// another local user must not be able to make a root process write files.
bool TracingEnabled() {
    struct stat st;
    if (lstat(VekPaths::PipeTraceFlag(), &st) != 0) return false;
    return st.st_uid == 0 || st.st_uid == geteuid();
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

void pv_logEx(const char* lpFormat, ...) {
    if (!lpFormat || !TracingEnabled()) return;
    std::unique_ptr<FILE, FileCloser> file(VekAppendFile::Open(VekPaths::PipeTraceFile()));
    if (!file) return;

    char line[260 + 1024 + 1] = {};
    size_t used = 0;
    timeval now;
    struct tm local;
    if (gettimeofday(&now, nullptr) == 0 && localtime_r(&now.tv_sec, &local)) {
        int n =
            snprintf(line, 260, "[P%04d] [T%04d] [%04d-%02d-%02d %02d:%02d:%02d:%03d]: ", static_cast<int>(getpid()),
                     static_cast<int>(static_cast<uint32_t>(pthread_self())), local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec));
        if (n > 0) used = n < 260 ? static_cast<size_t>(n) : 259;
    }
    va_list args;
    va_start(args, lpFormat);
    int n = vsnprintf(line + used, 1024, lpFormat, args);
    va_end(args);
    if (n > 0) used += n < 1024 ? static_cast<size_t>(n) : 1023;
    line[used++] = '\n';
    fwrite(line, 1, used, file.get());
}
