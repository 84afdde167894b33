// Threads, events, mutexes and critical sections over POSIX threads and semaphores.
// Events and mutexes are counting semaphores (auto-reset, sets accumulate); every
// function may be called from any thread, named objects are shared across processes.
#pragma once

#include "VEKType.h"
#include "VekExport.h"

#include <pthread.h>

// Wait results beside 0 (object obtained).
#define WAIT_OBJECT_0 0
#define WAIT_TIMEOUT 258
#define STILL_ACTIVE 259

typedef void* (*LPTHREAD_START_ROUTINE)(LPVOID);

// Only named by the Win32 signatures below; the layer never looks inside.
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES;
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

typedef struct _CRITICAL_SECTION {
    pthread_mutex_t lock;  // the section itself; its user decides what it guards
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// Threads. The handle lives until VekCloseThreadHandle; its block starts with the
// thread's pthread_t.
VEK_API HANDLE VekCreateThread(LPVOID securityAttr, DWORD stack_size, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID arg,
                               DWORD dwCreationFlags, LPVOID lpThreadId);
VEK_API HANDLE VekCreateThreadEx(LPVOID securityAttr, DWORD stack_size, LPTHREAD_START_ROUTINE lpStartAddress,
                                 LPVOID arg, unsigned int initflag, LPVOID thrdaddr);
VEK_API DWORD VekWaitForSingleThreadObject(HANDLE hThread, DWORD dwMilliseconds);
VEK_API BOOL VekCloseThreadHandle(HANDLE hThread);
VEK_API void VekExitThread(LPVOID retval);
VEK_API BOOL VekTerminateThread(HANDLE hThread, DWORD dwExitCode);
VEK_API BOOL VekGetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Events and mutexes: a non-empty name opens or creates a semaphore shared by name.
VEK_API HANDLE VekCreateEventA(LPVOID lpEventAttr, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
VEK_API HANDLE VekCreateEventW(LPVOID lpEventAttr, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
VEK_API BOOL VekSetEvent(HANDLE hEvent);
VEK_API BOOL VekReSetEvent(HANDLE hEvent);
VEK_API DWORD VekWaitForSingleEventObject(HANDLE hEvent, DWORD dwMilliseconds);
VEK_API BOOL VekCloseEventA(HANDLE hEvent, LPCSTR lpName);
VEK_API BOOL VekCloseEventW(HANDLE hEvent, LPCWSTR lpName);

VEK_API HANDLE VekCreateMutexA(LPVOID lpMutexAttr, BOOL bInitialOwner, LPCSTR lpName);
VEK_API HANDLE VekCreateMutexW(LPVOID lpMutexAttr, BOOL bInitialOwner, LPCWSTR lpName);
VEK_API BOOL VekReleaseMutex(HANDLE hMutex);
VEK_API BOOL VekCloseMutexA(HANDLE hMutex, LPCSTR lpName);
VEK_API BOOL VekCloseMutexW(HANDLE hMutex, LPCWSTR lpName);
VEK_API DWORD VekWaitForSingleMutexObject(HANDLE hMutex, DWORD dwMilliseconds);

// Win32 names kept for linking only: they create and wait for nothing.
VEK_API HANDLE CreateEventA(BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
VEK_API HANDLE CreateEventW(BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
VEK_API BOOL SetEvent(HANDLE hEvent);
VEK_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
VEK_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
VEK_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);

// Critical sections: plain, non-recursive mutexes.
VEK_API void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
VEK_API void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
VEK_API void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
VEK_API void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
