// Files and directories as stdio-stream HANDLEs (filled in by the files step).
#pragma once

#include "VEKType.h"
#include "VekExport.h"
