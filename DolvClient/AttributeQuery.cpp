#include "AttributeQuery.h"

#include "DolvExchange.h"
#include "DolvPayload.h"
#include "PipeIPC.h"

std::string QueryAttribute(const char* gwip, const char* appflag, const char* attributename) noexcept {
    try {
        CCommPacket request;
        if (!DolvPayload::WriteGetAttribute(request, gwip, appflag, attributename)) return std::string();
        std::string value;
        // dwCmd and dwResult of the reply say nothing the caller could act on.
        if (ExchangeWithService(OBJID_ATTRIBUTE_SERVICE, request, value) != 0) return std::string();
        return value;
    } catch (...) {
        // No memory for the request or the reply: the empty text, as for a failed exchange.
        return std::string();
    }
}
