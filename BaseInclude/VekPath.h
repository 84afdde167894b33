// Path helpers.
#pragma once

#include "VEKType.h"
#include "VekExport.h"
