// The pipe-IPC wire, shared by the endpoint (PipeIPC.h) and the router: the records
// that cross a connection and their byte codec. Records are little endian on every
// processor and serialised only through PipeWire (the in-memory form is packed to the
// wire sizes but never sent as raw memory). Every function may be called from any thread.
#pragma once

#include "VEKType.h"

#include <cstddef>

typedef int SOCKET;
typedef BYTE BOOLEAN;

#pragma pack(push, 1)
struct RegClient {
    USHORT SessionID;
    USHORT ObjID;
    BOOLEAN WithCallBack;
};

struct RouteMessageHeader {
    RegClient Source;
    RegClient Destination;
    ULONGLONG SequenceNum;
    ULONGLONG Paramter;
    ULONGLONG MessageLen;
};
#pragma pack(pop)

inline bool operator==(const RegClient& a, const RegClient& b) {
    return a.SessionID == b.SessionID && a.ObjID == b.ObjID && a.WithCallBack == b.WithCallBack;
}

namespace PipeWire {

constexpr size_t kRegClientSize = 5;
constexpr size_t kHeaderSize = 34;
// Largest payload a receiver accepts; a bigger announced length closes the connection.
constexpr ULONGLONG kMaxMessageLen = 16u * 1024 * 1024;

void EncodeRegClient(const RegClient& reg, BYTE out[kRegClientSize]);
RegClient DecodeRegClient(const BYTE in[kRegClientSize]);
void EncodeHeader(const RouteMessageHeader& header, BYTE out[kHeaderSize]);
RouteMessageHeader DecodeHeader(const BYTE in[kHeaderSize]);

// Router port of a destination: session + object + 8665, in 16 bits.
USHORT RouterPort(USHORT usSessionID, USHORT usObjID);
// Object ids that register as services when they connect.
bool IsServiceObjID(USHORT usObjID);
// Destination object ids whose requests a service accepts (2001 included).
bool IsRequestObjID(USHORT usObjID);
// A fresh requester object id: random, and neither 0 nor any service id, so a
// request never registers as (or is routed like) a service.
USHORT RandomRequesterObjID();

// Sets SO_RCVTIMEO or SO_SNDTIMEO of `s` to `dwMilliseconds` (0: wait for ever).
void SetSocketTimeout(SOCKET s, int option, DWORD dwMilliseconds);
// Sends all `size` bytes (retrying short sends); false on error.
bool SendAll(SOCKET s, const void* data, size_t size);
// Sends one message (header then payload) as a single stream write sequence.
bool SendMessage(SOCKET s, const RouteMessageHeader& header, const void* payload, size_t size);

}  // namespace PipeWire
