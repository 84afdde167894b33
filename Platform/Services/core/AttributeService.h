// Stand-in for the attribute service, pipe-IPC object 6116 at session 0: a second
// instance of our own router, owner {0, 6116} on 127.0.0.1 port 14781, whose own
// registration {0, 6116, 0} answers request 0x46 with the header {0x46, 0, n} and the
// n bytes of the named attribute's value (none when the name is unknown). Every request
// payload goes to the observer. Runs from a successful start until destroyed.
#pragma once

#include "PipeIPC.h"
#include "RequestLog.h"
#include "Service.h"

#include <map>
#include <string>

namespace vekservices {

class AttributeService : public Service {
public:
    AttributeService(std::map<std::string, std::string> attributes, RequestObserver observer);
    // Starts the router and registers the service; false (with `error`) on failure.
    bool start(std::string& error);
    uint16_t port() const override;

private:
    static DWORD answer(PBYTE pRequest, DWORD dwSize, CSmartBuffer& reply, PVOID self);

    const std::map<std::string, std::string> attributes_;  // by attribute name
    const RequestObserver observer_;
    CPipeIPC router_;
};

}  // namespace vekservices
