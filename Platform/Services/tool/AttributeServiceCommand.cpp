// attribute-service [--attr NAME=VALUE]...
#include "AttributeService.h"
#include "ServiceCommands.h"

namespace vekservices {

std::unique_ptr<Service> startAttributeService(const std::vector<std::string>& args, RequestLog& log,
                                               std::string& error) {
    std::map<std::string, std::string> attributes;
    for (size_t i = 0; i < args.size(); ++i) {
        // The '=' is searched for in the next argument. A trailing "--attr", or a value without
        // '=', is rejected. For example, "--attr a=b=c" gives name "a" and value "b=c", because
        // find returns the first '='.
        const size_t equals = i + 1 < args.size() ? args[i + 1].find('=') : std::string::npos;
        if (args[i] != "--attr" || equals == std::string::npos) {
            error = "unexpected argument: " + args[i];
            return nullptr;
        }
        const std::string& pair = args[++i];
        // A repeated name keeps its last value.
        attributes[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    auto service = std::make_unique<AttributeService>(std::move(attributes), log.observer());
    // start fills error itself when the router fails.
    if (!service->start(error)) return nullptr;
    return service;
}

}  // namespace vekservices
