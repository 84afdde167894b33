// Result codes the software key reports: the system's general codes under our own
// names (provider/SharedCodes.cpp holds each equal to its name in VekErrorCodes.h).
#pragma once

namespace softkey {

constexpr unsigned long kOk = 0;
constexpr unsigned long kFailed = 0xE0000001;
constexpr unsigned long kCancelled = 0xE0000002;
constexpr unsigned long kInvalidParameter = 0xE0000003;
constexpr unsigned long kBufferTooSmall = 0xE0000004;
constexpr unsigned long kNotSupported = 0xE0000008;
constexpr unsigned long kFileReadFailed = 0xE0000012;
constexpr unsigned long kFileWriteFailed = 0xE0000013;
constexpr unsigned long kInvalidMechanism = 0xE0000029;
constexpr unsigned long kKeyNotFound = 0xE000002C;
constexpr unsigned long kPinIncorrect = 0xE0000056;
constexpr unsigned long kPinLocked = 0xE0000057;
constexpr unsigned long kPinLenRange = 0xE0000059;
constexpr unsigned long kCertNotFound = 0xE0000061;

}  // namespace softkey
