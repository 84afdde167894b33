// SIGCHLD for the main loop: signal_handler (HostProgram.h) only writes a byte to a
// non-blocking self-pipe, which the loop watches; the loop reaps outside the handler,
// where it may print and touch the registry.
#pragma once

#include <sys/types.h>

#include <vector>

// Makes the self-pipe and installs signal_handler for SIGCHLD; false when the pipe
// cannot be made.
bool InstallChildSignal();
// The self-pipe's read end, for select.
int ChildSignalFd();
// Empties the self-pipe and reaps every ended child, printing "SIGCHLD pid %d\n" for each.
std::vector<pid_t> ReapChildren();
// In a forked child: closes the self-pipe and restores SIGCHLD's default.
void DropChildSignal();
