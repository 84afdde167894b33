// The dispatcher's log lines: information and error entries named after
// InvokeDOLVClient, whichever of its helpers writes them. Messages are data.
#pragma once

#include "VekNamedLog.h"

inline constexpr wchar_t kDispatcherUnit[] = L"Dispatcher";
inline constexpr wchar_t kDispatcherFunction[] = L"InvokeDOLVClient";

#define DISPATCHER_INFO(message) VEK_NAMED_INFO(kDispatcherUnit, kDispatcherFunction, message)
#define DISPATCHER_ERROR(message) VEK_NAMED_ERROR(kDispatcherUnit, kDispatcherFunction, message)
