// Threads, events, mutexes and critical sections over POSIX.
#pragma once

#include "VEKType.h"
#include "VekExport.h"
