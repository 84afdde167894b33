// The TCP half of a secure-channel connect: an IPv4 connection made within a deadline.
#pragma once

#include "Deadline.h"
#include "PosixKit/Handles.h"
#include "VEKType.h"

namespace vekssl {

// Connects to `address` (network byte order) and `port` (host byte order) before
// `deadline`; on success `fd` holds the connection, left non-blocking. Returns 0, the
// error number of a failed call, or kTimedOut; on failure nothing stays open.
DWORD connectBefore(ULONG address, USHORT port, const Deadline& deadline, PosixKit::UniqueFd* fd);

}  // namespace vekssl
