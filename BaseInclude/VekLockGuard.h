// Scoped hold of one of the system's own locks, a CVEKCritical or a bare pthread_mutex_t:
// taken on construction, released on every way out of the scope. Only a lock held
// across fork() (the pthread_atfork handlers) is taken and released by hand.
#pragma once

#include "VEKCritical.h"

#include <pthread.h>

class CVekLockGuard {
public:
    explicit CVekLockGuard(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    // A CVEKCritical is one plain mutex; entering it is locking that mutex.
    explicit CVekLockGuard(CVEKCritical& critical) : CVekLockGuard(critical.m_csMain) {}
    ~CVekLockGuard() { pthread_mutex_unlock(&m_mutex); }
    CVekLockGuard(const CVekLockGuard&) = delete;
    CVekLockGuard& operator=(const CVekLockGuard&) = delete;

private:
    pthread_mutex_t& m_mutex;
};
