#include "ToolkitHandleLock.h"

#include "VEKType.h"

#include <pthread.h>

namespace {

// Guards g_npVekObject and the toolkit object behind it.
pthread_mutex_t g_toolkitHandleMutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

HANDLE g_npVekObject = NULL;

CToolkitHandleLock::CToolkitHandleLock() : m_guard(g_toolkitHandleMutex) {}
