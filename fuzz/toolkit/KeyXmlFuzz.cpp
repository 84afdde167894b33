// Arbitrary bytes as a key XML: the parse must end with 0 or 0xE0000001, every record
// it keeps must carry terminated names, and nothing may crash or leak.
#include "KeyInfoXml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CSmartList<tag_VEK_KEY_INFO_EX> keys;
    const ULONG result = vektk::ParseKeyInfoXml(text.c_str(), keys);
    if (result != 0 && result != 0xE0000001UL) std::abort();
    for (LONG i = 0; i < keys.GetCount(); ++i) {
        const tag_VEK_KEY_INFO_EX& key = keys.GetItem(static_cast<int>(i));
        if (strnlen(key.InterfaceLibName, sizeof(key.InterfaceLibName)) == sizeof(key.InterfaceLibName)) std::abort();
        if (strnlen(key.PVID, sizeof(key.PVID)) == sizeof(key.PVID)) std::abort();
        if (!vektk::CheckInterfaceLibName(key.InterfaceLibName).empty()) std::abort();
    }
    return 0;
}
