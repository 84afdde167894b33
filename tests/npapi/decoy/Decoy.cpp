// A library of the browser process that exports some of the plug-in's names, loaded
// RTLD_GLOBAL before the plug-in: every call that reaches it is counted.
#include "VEKType.h"
#include "VekExport.h"

namespace {
long g_calls = 0;
char g_text[] = "decoy";
}  // namespace

VEK_API long NpapiDecoyCalls() { return g_calls; }

VEK_API LONG Initialize(const char*) {
    ++g_calls;
    return 1;
}

VEK_API LONG Finalize() {
    ++g_calls;
    return 0;
}

VEK_API char* P1Sign(const char*) {
    ++g_calls;
    return g_text;
}

VEK_API ULONG getLastError() {
    ++g_calls;
    return 0;
}
