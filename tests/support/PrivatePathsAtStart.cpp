// Linked into every GoogleTest program: its VEK_* paths point into a directory of its own
// before any fixture or test runs.
#include "PrivatePaths.h"

namespace {

const bool kPrivatePaths = (vektest::usePrivatePaths(), true);

}  // namespace
