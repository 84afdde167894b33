/*
 * Answers attribute requests that reach the router: start hands answer to CreateServer with the
 * service itself as the context pointer, so requests arrive only after that call. answer parses
 * each payload and looks the name up in the fixed attribute map. Every payload goes to the
 * observer, including payloads for other commands.
 */
#include "AttributeService.h"

#include "CommHeader.h"
#include "DolvPayload.h"

#include <cstring>
#include <utility>

namespace vekservices {

AttributeService::AttributeService(std::map<std::string, std::string> attributes, RequestObserver observer)
    : attributes_(std::move(attributes)), observer_(std::move(observer)) {
    router_.m_OwnerInfo = RegClient{0, OBJID_ATTRIBUTE_SERVICE, 0};
}

bool AttributeService::start(std::string& error) {
    // A nonzero rc is treated as an errno value and turned into the message with strerror.
    const DWORD rc = router_.CreateServer(answer, this, 10000);
    if (rc != 0) {
        error = "127.0.0.1:" + std::to_string(port()) + ": " + std::strerror(static_cast<int>(rc));
        return false;
    }
    // A zero return is not enough: the router must also report that it is connected.
    if (!router_.m_bConnectState) {
        error = "the service could not register on its router";
        return false;
    }
    return true;
}

uint16_t AttributeService::port() const { return router_.m_ServerPort; }

DWORD AttributeService::answer(PBYTE pRequest, DWORD dwSize, CSmartBuffer& reply, PVOID self) {
    auto* service = static_cast<AttributeService*>(self);
    // The observer sees the raw bytes before parsing, so requests that are malformed or for other
    // commands are logged too.
    service->observer_(std::string(reinterpret_cast<const char*>(pRequest), dwSize));
    DolvPayload::DolvRequest request;
    DOLV_COMM_PROTOCOL header{};
    std::string value;
    header.dwResult = DolvPayload::ReadRequest(pRequest, dwSize, request);
    header.dwCmd = request.header.dwCmd;
    // Other commands append nothing to reply.
    if (header.dwCmd != PROTOCOL_DOLV_GET_ATTRIBUTE) return 0;
    // A parse failure keeps its nonzero result in the header and sends no value. An unknown name
    // sends result 0 and length 0.
    if (header.dwResult == 0) {
        auto it = service->attributes_.find(request.attributeName);
        if (it != service->attributes_.end()) value = it->second;
    }
    header.dwExtendSize = value.size();
    CCommPacket packet;
    CommHeader::Write(packet, header);
    // The address of value[0] is only taken when there is at least one byte.
    if (!value.empty()) packet.WriteBuffer(&value[0], value.size());
    reply.AppendBuffer(packet.GetAddress(), packet.GetSize());
    return 0;
}

}  // namespace vekservices
