// The length _swprintf allows itself: an estimate, in wide characters, of what a
// format and its arguments print. Callers size their buffers by it (+1), so the
// rules are fixed: integers count at least 32, text its length, floating values 0.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace vek {

// Reads the arguments from `args` (which it consumes) each with its real type.
size_t widePrintEstimate(const wchar_t* format, va_list args);

}  // namespace vek
