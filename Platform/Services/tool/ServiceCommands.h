// The sub-commands of `vekservices`: one row per stand-in service, each with its usage
// and a starter that reads the service's arguments. A new service adds its row to the
// table in ServiceCommands.cpp and its starter in a file of its own.
#pragma once

#include "RequestLog.h"
#include "Service.h"

#include <memory>
#include <string>
#include <vector>

namespace vekservices {

// Starts the service from the arguments after its name; nullptr with `error` set when
// the arguments are wrong or the service cannot start.
using ServiceStarter = std::unique_ptr<Service> (*)(const std::vector<std::string>& args, RequestLog& log,
                                                    std::string& error);

struct ServiceCommand {
    const char* name;
    const char* usage;  // the arguments after the name
    ServiceStarter start;
};

const std::vector<ServiceCommand>& serviceCommands();

// The starters, one per service.
std::unique_ptr<Service> startTokenService(const std::vector<std::string>& args, RequestLog& log, std::string& error);
std::unique_ptr<Service> startAttributeService(const std::vector<std::string>& args, RequestLog& log,
                                               std::string& error);

}  // namespace vekservices
