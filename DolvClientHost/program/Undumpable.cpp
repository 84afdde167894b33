/*
 * Marks the process non-dumpable; a failing prctl is only printed.
 */
#include "HostProgram.h"

#include <sys/prctl.h>

#include <cstdio>

void MakeUndumpable() {
    if (prctl(PR_SET_DUMPABLE, 0) != 0) printf("prctl PR_SET_DUMPABLE failed\n");
}
