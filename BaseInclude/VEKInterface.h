// Everything libVEKInterface64 exports: the Win32 names the system was written against.
#pragma once

#include "VEKType.h"
#include "VekExport.h"
#include "VekHeap.h"
#include "VekConvert.h"
#include "VekFileApi.h"
#include "VekPath.h"
#include "VekProfile.h"
#include "VekThread.h"
#include "VekProcess.h"
