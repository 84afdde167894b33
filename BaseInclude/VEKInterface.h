// Everything libVEKInterface64 exports: the Win32 names the system was written against.
#pragma once

#include "VEKType.h"
#include "VekConvert.h"
#include "VekExport.h"
#include "VekFileApi.h"
#include "VekHeap.h"
#include "VekPath.h"
#include "VekProcess.h"
#include "VekProfile.h"
#include "VekThread.h"
