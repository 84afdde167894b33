// Events and mutexes as counting POSIX semaphores. The layer remembers which handles
// it made unnamed, so closing never mistakes one kind for the other whatever name
// the caller passes.
#include "CBoundary.h"
#include "VekConvert.h"
#include "VekThread.h"

#include <fcntl.h>
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace {

// The all-ones value waitSemaphore returns when the clock cannot be read.
constexpr DWORD kClockFailure = static_cast<DWORD>(-1);

// Registry of the sem_t blocks made here with sem_init. closeSemaphore uses it to tell them from
// sem_open handles before choosing sem_destroy or sem_close.
class UnnamedSemaphores {
public:
    static UnnamedSemaphores& instance() {
        // Leaked on purpose: threads still running at exit may close their events.
        static auto* registry = new UnnamedSemaphores();
        return *registry;
    }
    void add(sem_t* sem) {
        std::lock_guard<std::mutex> guard(lock_);
        semaphores_.insert(sem);
    }
    // True when `sem` was made unnamed here (and forgets it).
    bool remove(sem_t* sem) {
        std::lock_guard<std::mutex> guard(lock_);
        return semaphores_.erase(sem) == 1;
    }

private:
    std::mutex lock_;  // guards semaphores_
    // Keyed by pointer identity; a handle is in the set at most once.
    std::unordered_set<sem_t*> semaphores_;
};

// An empty string counts as no name, so "" yields an unnamed semaphore.
bool hasName(LPCSTR name) { return name && *name; }
bool hasName(LPCWSTR name) { return name && *name; }

// The BOOL becomes the starting count: 1 lets the first wait return at once, 0 blocks until a
// post. A negative count fails with EINVAL.
HANDLE createSemaphore(LPCSTR name, BOOL initialCount) {
    if (initialCount < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const auto count = static_cast<unsigned>(initialCount);
    if (hasName(name)) {
        // Without O_EXCL an existing named semaphore is opened, and its count stays as it was. The
        // count argument applies only when the semaphore is created.
        sem_t* sem = sem_open(name, O_CREAT, 0600, count);
        return sem == SEM_FAILED ? nullptr : sem;
    }
    // The unique_ptr frees the block if sem_init fails. It is released only after registration, so
    // each live unnamed handle is in the registry.
    auto sem = std::make_unique<sem_t>();
    if (sem_init(sem.get(), 0, count) != 0) return nullptr;
    UnnamedSemaphores::instance().add(sem.get());
    return sem.release();
}

HANDLE createSemaphoreW(LPCWSTR name, BOOL initialCount) {
    return vek::noThrow<HANDLE>(nullptr, [&]() -> HANDLE {
        LPSTR narrow = nullptr;
        toMultiByte converted(name, &narrow);
        // A name that fails to convert returns NULL rather than quietly creating an unnamed
        // semaphore.
        if (name && !narrow) return nullptr;
        return createSemaphore(narrow, initialCount);
    });
}

// Unnamed handles are destroyed and freed. Others are closed, and the name is unlinked when one is
// given; the unlink result is ignored, so a name already gone still returns TRUE.
BOOL closeSemaphore(HANDLE handle, LPCSTR name) {
    if (!handle) return FALSE;
    auto* sem = static_cast<sem_t*>(handle);
    if (UnnamedSemaphores::instance().remove(sem)) {
        sem_destroy(sem);
        std::unique_ptr<sem_t> block(sem);
        return TRUE;
    }
    if (sem_close(sem) != 0) return FALSE;
    if (hasName(name)) sem_unlink(name);
    return TRUE;
}

BOOL closeSemaphoreW(HANDLE handle, LPCWSTR name) {
    if (!handle) return FALSE;
    return vek::noThrow<BOOL>(FALSE, [&] {
        LPSTR narrow = nullptr;
        toMultiByte converted(name, &narrow);
        if (hasName(name) && !narrow) {
            // The object still goes; only its name cannot be removed.
            closeSemaphore(handle, nullptr);
            return FALSE;
        }
        return closeSemaphore(handle, narrow);
    });
}

// A signal does not end a wait: it resumes with the same deadline.
DWORD waitSemaphore(HANDLE handle, DWORD milliseconds) {
    // A NULL handle counts as signalled.
    if (!handle) return WAIT_OBJECT_0;
    auto* sem = static_cast<sem_t*>(handle);
    if (milliseconds == INFINITE) {
        while (sem_wait(sem) != 0) {
            // The raw errno is returned as the result, alongside the WAIT_ codes.
            if (errno != EINTR) return static_cast<DWORD>(errno);
        }
        return WAIT_OBJECT_0;
    }
    struct timespec deadline;
    // Realtime clock, because sem_timedwait takes an absolute deadline on it.
    if (clock_gettime(CLOCK_REALTIME, &deadline) != 0) return kClockFailure;
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Example: 2500 ms from {100 s, 700000000 ns} gives {102 s, 1200000000 ns}, which is carried
    // to {103 s, 200000000 ns}.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(sem, &deadline) != 0) {
        if (errno == ETIMEDOUT) return WAIT_TIMEOUT;
        if (errno != EINTR) return static_cast<DWORD>(errno);
    }
    return WAIT_OBJECT_0;
}

// Each post adds one to the count, so repeated posts accumulate.
BOOL postSemaphore(HANDLE handle) {
    if (!handle) return FALSE;
    return sem_post(static_cast<sem_t*>(handle)) == 0 ? TRUE : FALSE;
}

}  // namespace

// The manual-reset flag is ignored; bInitialState sets the starting count.
HANDLE VekCreateEventA(LPVOID, BOOL, BOOL bInitialState, LPCSTR lpName) {
    return vek::noThrow<HANDLE>(nullptr, [&] { return createSemaphore(lpName, bInitialState); });
}

HANDLE VekCreateEventW(LPVOID, BOOL, BOOL bInitialState, LPCWSTR lpName) {
    return createSemaphoreW(lpName, bInitialState);
}

BOOL VekSetEvent(HANDLE hEvent) { return postSemaphore(hEvent); }

BOOL VekReSetEvent(HANDLE hEvent) {
    if (!hEvent) return FALSE;
    auto* sem = static_cast<sem_t*>(hEvent);
    // Takes from the count until trywait fails, leaving it at zero. The result is TRUE whichever
    // error ended the loop.
    while (sem_trywait(sem) == 0) {
    }
    return TRUE;
}

DWORD VekWaitForSingleEventObject(HANDLE hEvent, DWORD dwMilliseconds) { return waitSemaphore(hEvent, dwMilliseconds); }

BOOL VekCloseEventA(HANDLE hEvent, LPCSTR lpName) {
    return vek::noThrow<BOOL>(FALSE, [&] { return closeSemaphore(hEvent, lpName); });
}

BOOL VekCloseEventW(HANDLE hEvent, LPCWSTR lpName) { return closeSemaphoreW(hEvent, lpName); }

// bInitialOwner TRUE gives a count of 1, so the first wait takes the mutex at once.
HANDLE VekCreateMutexA(LPVOID, BOOL bInitialOwner, LPCSTR lpName) {
    return vek::noThrow<HANDLE>(nullptr, [&] { return createSemaphore(lpName, bInitialOwner); });
}

HANDLE VekCreateMutexW(LPVOID, BOOL bInitialOwner, LPCWSTR lpName) { return createSemaphoreW(lpName, bInitialOwner); }

BOOL VekReleaseMutex(HANDLE hMutex) { return postSemaphore(hMutex); }

BOOL VekCloseMutexA(HANDLE hMutex, LPCSTR lpName) {
    return vek::noThrow<BOOL>(FALSE, [&] { return closeSemaphore(hMutex, lpName); });
}

BOOL VekCloseMutexW(HANDLE hMutex, LPCWSTR lpName) { return closeSemaphoreW(hMutex, lpName); }

DWORD VekWaitForSingleMutexObject(HANDLE hMutex, DWORD dwMilliseconds) { return waitSemaphore(hMutex, dwMilliseconds); }
