// Process, time, module and network helpers.
#pragma once

#include "VEKType.h"
#include "VekExport.h"
