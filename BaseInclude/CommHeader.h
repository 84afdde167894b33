// The 24-byte command header that starts every payload sent to a pipe-IPC service (the
// file service's VEK_COMM_PROTOCOL, the token and attribute services' DOLV_COMM_PROTOCOL):
// dwCmd, dwResult, dwExtendSize, each 8 bytes little endian. The one writer and reader
// of that layout; any thread may call.
#pragma once

#include "ParsePacket.h"
#include "VEKType.h"

#include <cstddef>

namespace CommHeader {

constexpr size_t kSize = 24;

// Appends the three fields; the packet's block, or NULL when it could not grow.
void* Write(CCommPacket& packet, DWORD dwCmd, DWORD dwResult, DWORD dwExtendSize);
// The header at the front of `data`; false, leaving the fields alone, when fewer than
// kSize bytes are there.
bool Read(const BYTE* data, size_t size, DWORD& dwCmd, DWORD& dwResult, DWORD& dwExtendSize);

// The same for any header record with the three fields.
template <typename Header>
void* Write(CCommPacket& packet, const Header& header) {
    return Write(packet, header.dwCmd, header.dwResult, header.dwExtendSize);
}
template <typename Header>
bool Read(const BYTE* data, size_t size, Header& header) {
    return Read(data, size, header.dwCmd, header.dwResult, header.dwExtendSize);
}

}  // namespace CommHeader
