#include "ToolkitHandleLock.h"

#include <pthread.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// Guards g_npVekObject, the toolkit object behind it and its owner.
pthread_mutex_t g_toolkitHandleMutex = PTHREAD_MUTEX_INITIALIZER;
// The origin that made g_npVekObject; none for a request without one.
std::optional<std::string> g_handleOrigin;

}  // namespace

HANDLE g_npVekObject = NULL;

CToolkitHandleLock::CToolkitHandleLock() : m_guard(g_toolkitHandleMutex) {}

HANDLE CToolkitHandleLock::HandleFor(const char* origin) const {
    const bool owner = origin ? g_handleOrigin == std::string_view(origin) : !g_handleOrigin;
    return owner ? g_npVekObject : NULL;
}

void CToolkitHandleLock::Install(HANDLE handle, const char* origin) {
    // Copied before anything changes: a failed copy leaves the old handle and owner.
    std::optional<std::string> owner = origin ? std::optional<std::string>(origin) : std::nullopt;
    g_handleOrigin.swap(owner);
    g_npVekObject = handle;
}
