// The system's mutual-exclusion primitive: one ordinary (non-recursive) POSIX mutex.
// A thread must not enter it twice. Code holds it for a scope with CVekLockGuard.
#pragma once

#include <pthread.h>

class CVekLockGuard;

class CVEKCritical {
public:
    CVEKCritical() { pthread_mutex_init(&m_csMain, nullptr); }
    virtual ~CVEKCritical() { pthread_mutex_destroy(&m_csMain); }
    CVEKCritical(const CVEKCritical&) = delete;
    CVEKCritical& operator=(const CVEKCritical&) = delete;

    void EnterVEKCritical() { pthread_mutex_lock(&m_csMain); }
    void LeaveVEKCritical() { pthread_mutex_unlock(&m_csMain); }

protected:
    friend class CVekLockGuard;  // locks m_csMain directly (VekLockGuard.h)
    pthread_mutex_t m_csMain;
};
