// Arbitrary bytes from a peer: the receiver reads messages until the stream ends or is
// refused, and every record decodes and re-encodes to the same bytes.
#include "PipeIPC.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Encoding a decoded header must give back the very bytes it came from.
    if (size >= PipeWire::kHeaderSize) {
        BYTE again[PipeWire::kHeaderSize];
        RouteMessageHeader header = PipeWire::DecodeHeader(data);
        PipeWire::EncodeHeader(header, again);
        if (memcmp(again, data, sizeof again) != 0) abort();
        // The header taken from the last bytes serves as the response to the first one; these
        // checks only need to run without crashing.
        RouteMessageHeader other = PipeWire::DecodeHeader(data + size - PipeWire::kHeaderSize);
        CPipeIPC::checkPipeRequestHeader(header);
        CPipeIPC::checkPipeRspHeader(header, other);
    }
    if (size >= PipeWire::kRegClientSize) {
        BYTE again[PipeWire::kRegClientSize];
        PipeWire::EncodeRegClient(PipeWire::DecodeRegClient(data), again);
        if (memcmp(again, data, sizeof again) != 0) abort();
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // The send buffer is enlarged so that SendAll can write the whole input before anything reads
    // it on this one thread.
    int room = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const bool sent = PipeWire::SendAll(fds[1], data, size);
    // Closing the writing end lets the reader see the stream end once every byte has been taken.
    close(fds[1]);
    size_t consumed = 0;
    while (sent) {
        CSmartBuffer message;
        int n = RecvDataFunc(fds[0], message);
        if (n < 1) break;
        // Each message must be exactly the next n input bytes, so messages have to tile the input
        // in order.
        if (message.GetSize() != static_cast<DWORD>(n) || consumed + n > size ||
            memcmp(message.GetBytes(), data + consumed, static_cast<size_t>(n)) != 0)
            abort();
        consumed += static_cast<size_t>(n);
    }
    close(fds[0]);
    return 0;
}
