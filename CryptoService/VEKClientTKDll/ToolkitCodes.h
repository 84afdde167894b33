// The general error codes the toolkit itself reports (their texts are in the message
// table); codes of the provider are passed on unchanged.
#pragma once

#include "VEKType.h"

namespace vektk {

constexpr ULONG kFailed = 0xE0000001UL;
constexpr ULONG kInvalidParameter = 0xE0000003UL;
constexpr ULONG kNotSupported = 0xE0000008UL;
constexpr ULONG kInvalidHandle = 0xE000000BUL;
constexpr ULONG kCreateObjectFailed = 0xE000000CUL;
constexpr ULONG kInvalidObject = 0xE000000DUL;
constexpr ULONG kObjectNotFound = 0xE000000EUL;
constexpr ULONG kCertNotFound = 0xE0000061UL;
constexpr ULONG kHashFailed = 0xE0000066UL;
constexpr ULONG kNoCertSelected = 0xE0000078UL;
constexpr ULONG kDataNotReady = 0xE0000084UL;

}  // namespace vektk
