// Arbitrary request payloads reach the token store, and arbitrary replies the requesters'
// reader: the store answers with a header that matches its body (or nothing), a stored
// token comes back for its address, and the reader never takes bytes the reply lacks.
#include "CommHeader.h"
#include "DolvPayload.h"
#include "TokenStore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

CSmartBuffer Answer(const BYTE* request, size_t size) {
    CSmartBuffer reply;
    DolvClientHostRouteMessageCallBackProc(const_cast<BYTE*>(request), size, reply, nullptr);
    return reply;
}

void CheckReplyReader(const BYTE* data, size_t size) {
    const std::string text = DolvPayload::ReplyText(data, size);
    DOLV_COMM_PROTOCOL header{};
    if (!CommHeader::Read(data, size, header)) {
        if (!text.empty()) abort();
        return;
    }
    const size_t present = size - CommHeader::kSize;
    const size_t expected = header.dwExtendSize < present ? header.dwExtendSize : present;
    if (text.size() != expected || memcmp(text.data(), data + CommHeader::kSize, expected) != 0) abort();
}

void CheckStore(const BYTE* data, size_t size) {
    CSmartBuffer reply = Answer(data, size);
    if (reply.GetSize() == 0) return;
    DOLV_COMM_PROTOCOL header{};
    if (!CommHeader::Read(reply.GetBytes(), reply.GetSize(), header)) abort();
    if (header.dwExtendSize != reply.GetSize() - CommHeader::kSize) abort();

    DolvPayload::DolvRequest request;
    if (DolvPayload::ReadRequest(data, size, request) != 0 || request.header.dwCmd != PROTOCOL_DOLV_SET_SESSION_TOKEN)
        return;
    if (header.dwResult != 0) abort();
    CCommPacket get;
    DolvPayload::WriteGetSessionToken(get, request.gatewayAddress);
    CSmartBuffer token = Answer(get.GetBytes(), get.GetSize());
    if (DolvPayload::ReplyText(token.GetBytes(), token.GetSize()) != request.token) abort();
}

}  // namespace

// The store logs every request, and each line costs far more than the request: the log
// goes to a path that cannot be opened, and the logger's complaint (on standard output,
// which libFuzzer does not use) is dropped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VEK_LOG_FILE", "/nonexistent/fuzz_dolv_comm/QXLog.txt", 1);
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckReplyReader(data, size);
    CheckStore(data, size);
    return 0;
}
