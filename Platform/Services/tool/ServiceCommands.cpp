/*
 * Holds the table that main searches by name and that usage prints. The function-local static is
 * built once, on the first call.
 */
#include "ServiceCommands.h"

namespace vekservices {

const std::vector<ServiceCommand>& serviceCommands() {
    static const std::vector<ServiceCommand> commands = {
        {"token-service", "[--port P] (--token TEXT | --notoken | --reply-hex HEX | --close | --silent)",
         startTokenService},
        {"attribute-service", "[--attr NAME=VALUE]...", startAttributeService},
    };
    return commands;
}

}  // namespace vekservices
