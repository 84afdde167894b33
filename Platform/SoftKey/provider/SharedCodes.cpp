// The software key reports the system's codes under names of its own (core/Codes.h):
// its core stays free of BaseInclude/, so the two are held equal here, where both are
// visible. A code that drifts stops the build.
#include "Codes.h"
#include "VekErrorCodes.h"

namespace softkey {

static_assert(kFailed == VekError::kFailed);
static_assert(kCancelled == VekError::kCancelled);
static_assert(kInvalidParameter == VekError::kInvalidParameter);
static_assert(kBufferTooSmall == VekError::kBufferTooSmall);
static_assert(kNotSupported == VekError::kNotSupported);
static_assert(kFileReadFailed == VekError::kFileReadFailed);
static_assert(kFileWriteFailed == VekError::kFileWriteFailed);
static_assert(kInvalidMechanism == VekError::kInvalidMechanism);
static_assert(kKeyNotFound == VekError::kKeyNotFound);
static_assert(kPinIncorrect == VekError::kPinIncorrect);
static_assert(kPinLocked == VekError::kPinLocked);
static_assert(kPinLenRange == VekError::kPinLenRange);
static_assert(kCertNotFound == VekError::kCertNotFound);

}  // namespace softkey
