// Profile (INI) files.
#pragma once

#include "VEKType.h"
#include "VekExport.h"
