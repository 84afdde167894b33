#include "ServiceCommands.h"

namespace vekservices {

const std::vector<ServiceCommand>& serviceCommands() {
    static const std::vector<ServiceCommand> commands = {
        {"token-service", "[--port P] (--token TEXT | --notoken | --reply-hex HEX | --close | --silent)",
         startTokenService},
    };
    return commands;
}

}  // namespace vekservices
