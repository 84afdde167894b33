// Win32-style threads over POSIX threads. Each thread records its own end (return,
// VekExitThread or cancellation) for the waits and the exit code, because a signal-0
// probe cannot tell an ended, unjoined thread from a live one.
#include "CBoundary.h"
#include "VekThread.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Shared by the handle and the running thread, so either may be gone first.
struct ThreadEnd {
    std::mutex lock;  // guards finished
    std::condition_variable ended;
    bool finished = false;
};

struct ThreadRecord {
    pthread_t thread;  // first: the handle's block starts with the thread identifier
    std::shared_ptr<ThreadEnd> end;
    std::mutex reclaimLock;  // guards reclaimed: one join or detach per thread
    bool reclaimed = false;  // joined, or created detached
};

struct StartInfo {
    LPTHREAD_START_ROUTINE routine;
    LPVOID arg;
    std::shared_ptr<ThreadEnd> end;
};

// Records the end of the thread that ran `start` and releases it.
void markEnded(void* start) {
    std::unique_ptr<StartInfo> info(static_cast<StartInfo*>(start));
    std::lock_guard<std::mutex> guard(info->end->lock);
    info->end->finished = true;
    info->end->ended.notify_all();
}

// A thread-specific value whose destructor is markEnded: it runs however the thread
// ends (return, VekExitThread, cancellation), after the unwinding, so the trampoline
// needs no cleanup frame of its own.
struct EndKey {
    pthread_key_t key{};
    bool ready = pthread_key_create(&key, markEnded) == 0;
};

const EndKey& endKey() {
    static const EndKey key;
    return key;
}

void* trampoline(void* start) {
    auto* info = static_cast<StartInfo*>(start);
    const EndKey& end = endKey();
    if (end.ready && pthread_setspecific(end.key, info) == 0) return info->routine(info->arg);
    void* result = info->routine(info->arg);
    markEnded(info);
    return result;
}

HANDLE startThread(LPVOID attributes, LPTHREAD_START_ROUTINE routine, LPVOID arg, LPVOID threadIdOut) {
    if (!routine) {
        errno = EINVAL;
        return nullptr;
    }
    auto* attr = static_cast<pthread_attr_t*>(attributes);
    int detachState = PTHREAD_CREATE_JOINABLE;
    if (attr && pthread_attr_getdetachstate(attr, &detachState) != 0) detachState = PTHREAD_CREATE_JOINABLE;

    endKey();  // created before any thread needs it
    auto end = std::make_shared<ThreadEnd>();
    auto record = std::make_unique<ThreadRecord>();
    record->end = end;
    record->reclaimed = detachState == PTHREAD_CREATE_DETACHED;
    auto info = std::make_unique<StartInfo>(StartInfo{routine, arg, end});
    const int rc = pthread_create(&record->thread, attr, trampoline, info.get());
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    info.release();  // the thread owns it now
    if (threadIdOut) std::memcpy(threadIdOut, &record->thread, sizeof(pthread_t));
    return record.release();
}

ThreadRecord& recordOf(HANDLE handle) { return *static_cast<ThreadRecord*>(handle); }

bool hasEnded(ThreadRecord& record) {
    std::lock_guard<std::mutex> guard(record.end->lock);
    return record.end->finished;
}

// Joins the thread (reclaiming it) or, when it was created detached, waits for its end.
DWORD waitForEnd(ThreadRecord& record) {
    std::lock_guard<std::mutex> guard(record.reclaimLock);
    if (!record.reclaimed) {
        const int rc = pthread_join(record.thread, nullptr);
        if (rc != 0) return static_cast<DWORD>(rc);
        record.reclaimed = true;
    }
    std::unique_lock<std::mutex> lock(record.end->lock);
    record.end->ended.wait(lock, [&] { return record.end->finished; });
    return WAIT_OBJECT_0;
}

DWORD waitForEndUntil(ThreadRecord& record, DWORD milliseconds) {
    // Far beyond any real wait, and still safe to add to the clock.
    constexpr DWORD kLongestWait = 1000ULL * 3600 * 24 * 365 * 100;
    const std::chrono::milliseconds timeout(std::min(milliseconds, kLongestWait));
    std::unique_lock<std::mutex> lock(record.end->lock);
    const bool ended = record.end->ended.wait_for(lock, timeout, [&] { return record.end->finished; });
    return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace

HANDLE VekCreateThread(LPVOID securityAttr, DWORD, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID arg, DWORD,
                       LPVOID lpThreadId) {
    try {
        return startThread(securityAttr, lpStartAddress, arg, lpThreadId);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

HANDLE VekCreateThreadEx(LPVOID securityAttr, DWORD, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID arg, unsigned int,
                         LPVOID) {
    return VekCreateThread(securityAttr, 0, lpStartAddress, arg, 0, nullptr);
}

DWORD VekWaitForSingleThreadObject(HANDLE hThread, DWORD dwMilliseconds) {
    if (!hThread) return WAIT_OBJECT_0;
    return vek::noThrow<DWORD>(static_cast<DWORD>(-1), [&] {
        ThreadRecord& record = recordOf(hThread);
        return dwMilliseconds == INFINITE ? waitForEnd(record) : waitForEndUntil(record, dwMilliseconds);
    });
}

BOOL VekCloseThreadHandle(HANDLE hThread) {
    if (!hThread) return FALSE;
    return vek::noThrow<BOOL>(FALSE, [&] {
        std::unique_ptr<ThreadRecord> record(&recordOf(hThread));
        std::lock_guard<std::mutex> guard(record->reclaimLock);
        // Nobody can join it any more: let the system reclaim it when it ends.
        if (!record->reclaimed) pthread_detach(record->thread);
        return TRUE;
    });
}

void VekExitThread(LPVOID retval) { pthread_exit(retval); }

BOOL VekTerminateThread(HANDLE hThread, DWORD) {
    if (!hThread) return TRUE;
    vek::noThrow<bool>(false, [&] {
        ThreadRecord& record = recordOf(hThread);
        // Until markEnded has run the thread exists, so its identifier is still valid.
        std::lock_guard<std::mutex> guard(record.end->lock);
        if (!record.end->finished) pthread_cancel(record.thread);
        return true;
    });
    return TRUE;
}

BOOL VekGetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (!hThread) return FALSE;
    return vek::noThrow<BOOL>(FALSE, [&] {
        const DWORD code = hasEnded(recordOf(hThread)) ? 0 : STILL_ACTIVE;
        if (lpExitCode) *lpExitCode = code;
        return TRUE;
    });
}
