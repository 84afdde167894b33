// Critical sections: one default (non-recursive) POSIX mutex each.
#include "VekThread.h"

// Each call works on the section's one mutex and does nothing for NULL; pthread result codes are
// dropped, and only the thread that entered may leave, as default mutexes require.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (lpCriticalSection) pthread_mutex_init(&lpCriticalSection->lock, nullptr);
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (lpCriticalSection) pthread_mutex_lock(&lpCriticalSection->lock);
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (lpCriticalSection) pthread_mutex_unlock(&lpCriticalSection->lock);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (lpCriticalSection) pthread_mutex_destroy(&lpCriticalSection->lock);
}
