// Process identity, termination and exit.
#include "VekProcess.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>

DWORD GetCurrentProcessId(void) { return 0; }

DWORD GetCurrentThreadId(void) { return 0; }

BOOL VekTerminateProcess(HANDLE handle, DWORD) {
    if (!handle) return FALSE;
    const pid_t pid = *static_cast<const int*>(handle);
    // 0 and negative ids name process groups (or, for -1, every process): never ours to kill.
    if (pid <= 0) return FALSE;
    return kill(pid, SIGKILL) == 0 ? TRUE : FALSE;
}

void VekExitProcess(DWORD dwExitCode) { std::exit(static_cast<int>(dwExitCode)); }
