// Arbitrary profile text through the line grammar and the reader: no crash, no
// read or write outside the buffers, results within the sizes given.
#include "VEKInterface.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string line = text.substr(0, text.find('\n'));
    char small[8];
    isremark(line.c_str());
    isjoint(line.c_str());
    if (getsection(line.c_str(), small, sizeof small) > 7) abort();
    if (getkeyname(line.c_str(), small, sizeof small) > 7) abort();
    const int v = getkeyvalue(line.c_str(), small, sizeof small);
    if (v > 7 || v < -7) abort();

    static const int fd = memfd_create("profile", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    char out[16];
    const DWORD n = GetPrivateProfileStringA("s", "k", "default", out, sizeof out, path);
    if (n > sizeof out) abort();
    GetPrivateProfileIntA("loginfo", "logLevel", 1, path);
    return 0;
}
