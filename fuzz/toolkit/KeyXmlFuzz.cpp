// Arbitrary bytes as a key XML: the parse must end with 0 or kFailed, every record
// it keeps must carry terminated names, and nothing may crash or leak.
#include "KeyInfoXml.h"
#include "VekErrorCodes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

// Refused documents are logged: switch the log off (level 4) for the run, so lines
// neither slow the fuzzer down nor reach the shared log file.
static char ini[] = "/tmp/fuzz_keyxml_log.XXXXXX";

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int fd = mkstemp(ini);
    if (fd >= 0) {
        const char level[] = "[loginfo]\nlogLevel=4\n";
        if (write(fd, level, sizeof(level) - 1) > 0) setenv("VEK_LOG_INI", ini, 0);
        close(fd);
        std::atexit([] { unlink(ini); });
    }
    setenv("VEK_LOG_FILE", "/dev/null", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSmartList<tag_VEK_KEY_INFO_EX> keys;
    const ULONG result = vektk::ParseKeyInfoXml(text.c_str(), keys);
    if (result != 0 && result != VekError::kFailed) std::abort();
    for (LONG i = 0; i < keys.GetCount(); ++i) {
        const tag_VEK_KEY_INFO_EX& key = keys.GetItem(static_cast<int>(i));
        if (strnlen(key.InterfaceLibName, sizeof(key.InterfaceLibName)) == sizeof(key.InterfaceLibName)) std::abort();
        if (strnlen(key.PVID, sizeof(key.PVID)) == sizeof(key.PVID)) std::abort();
        if (!vektk::CheckInterfaceLibName(key.InterfaceLibName).empty()) std::abort();
    }
    return 0;
}
