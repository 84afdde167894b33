// The command header through the packet writer and reader, so its fields share their
// byte order with every other packet field.
#include "CommHeader.h"

namespace CommHeader {

void* Write(CCommPacket& packet, DWORD dwCmd, DWORD dwResult, DWORD dwExtendSize) {
    if (!packet.WriteDWORD(dwCmd) || !packet.WriteDWORD(dwResult)) return nullptr;
    return packet.WriteDWORD(dwExtendSize);
}

bool Read(const BYTE* data, size_t size, DWORD& dwCmd, DWORD& dwResult, DWORD& dwExtendSize) {
    if (!data || size < kSize) return false;
    CSmartBuffer bytes;
    if (!bytes.AppendBuffer(data, kSize)) return false;
    CCommUnPacket reader(bytes);
    DWORD cmd = 0, result = 0, extendSize = 0;
    reader.ReadDWORD(cmd);
    reader.ReadDWORD(result);
    reader.ReadDWORD(extendSize);
    dwCmd = cmd;
    dwResult = result;
    dwExtendSize = extendSize;
    return true;
}

}  // namespace CommHeader
