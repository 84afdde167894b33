// The dispatcher's one lock. A toolkit handle serves one call at a time, and
// "initialize" and "finalize" replace or release the object other commands use, so
// every command that reads or uses g_npVekObject holds this lock from its handle test
// to its last fetch. Commands that leave the process (token and attribute requests),
// the stubs and the policy writer never take it: no lock is held across network waits.
//
// The handle belongs to the origin of the request that made it: the text of its Origin
// header as sent ("null" included), or no origin (NULL) for a request without one, such
// as a local program's. What a page set in the handle (certificate, PIN, filters,
// results) must not serve a page of another site, so such a request sees no handle.
#pragma once

#include "VEKType.h"
#include "VekLockGuard.h"

class CToolkitHandleLock {
public:
    CToolkitHandleLock();
    CToolkitHandleLock(const CToolkitHandleLock&) = delete;
    CToolkitHandleLock& operator=(const CToolkitHandleLock&) = delete;

    // g_npVekObject for a request of the origin that made it, NULL for any other.
    HANDLE HandleFor(const char* origin) const;
    // Makes `handle` (NULL: none) the process's handle, owned by `origin`. On a throw
    // (no memory for the origin's text) nothing has changed.
    void Install(HANDLE handle, const char* origin);

private:
    CVekLockGuard m_guard;
};
