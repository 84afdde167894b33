// The dispatcher's one lock. A toolkit handle serves one call at a time, and
// "initialize" and "finalize" replace or release the object other commands use, so
// every command that reads or uses g_npVekObject holds this lock from its handle test
// to its last fetch. Commands that leave the process (token and attribute requests),
// the stubs and the policy writer never take it: no lock is held across network waits.
#pragma once

#include "VekLockGuard.h"

class CToolkitHandleLock {
public:
    CToolkitHandleLock();
    CToolkitHandleLock(const CToolkitHandleLock&) = delete;
    CToolkitHandleLock& operator=(const CToolkitHandleLock&) = delete;

private:
    CVekLockGuard m_guard;
};
