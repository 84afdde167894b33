// Arbitrary routing tables and resolver files through the readers: nothing may run
// past a buffer, and a filled gateway row always names a terminated interface.
#include "NetConfigFiles.h"

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One scratch file per fuzzing process, rewritten for every input.
const std::string& scratchPath() {
    static const std::string path = [] {
        char name[] = "/tmp/vekfuzz.net.XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) abort();
        close(fd);
        std::atexit([] { unlink(scratchPath().c_str()); });
        return std::string(name);
    }();
    return path;
}

void writeScratch(const uint8_t* data, size_t size) {
    FILE* f = fopen(scratchPath().c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The gateway reader traces every route on standard output.
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeScratch(data, size);
    MIB_IPFORWARDTABLE table;
    std::memset(&table, 0xAB, sizeof table);
    ULONG32 room = sizeof table;
    if (vek::net::fillGatewayTable(scratchPath().c_str(), &table, &room) == 0) {
        if (table.dwNumEntries != 1) abort();
        if (!std::memchr(table.table[0].dwForwardIfFace, '\0', sizeof table.table[0].dwForwardIfFace)) abort();
    }
    vek::net::firstNameServer(scratchPath().c_str());
    return 0;
}
