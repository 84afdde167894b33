// vekservices <service> [arguments]: runs one stand-in service for tests. Prints
// "ready <port>" once it serves, then "request <hex>" per request, until SIGTERM
// (or SIGINT) ends it with status 0. No or an unknown service: usage on stderr,
// status 2; a service whose arguments are wrong or that cannot start: the reason and
// its usage on stderr, status 1.
#include "ServiceCommands.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: vekservices <service> [arguments]\n");
    for (const vekservices::ServiceCommand& command : vekservices::serviceCommands())
        std::fprintf(stderr, "  %s %s\n", command.name, command.usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const vekservices::ServiceCommand* chosen = nullptr;
    for (const vekservices::ServiceCommand& command : vekservices::serviceCommands()) {
        if (std::strcmp(command.name, argv[1]) == 0) chosen = &command;
    }
    if (!chosen) return usage();

    // Blocked before any thread starts, so only sigwait below takes them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    vekservices::RequestLog log(stdout);
    std::string error;
    std::unique_ptr<vekservices::Service> service =
        chosen->start(std::vector<std::string>(argv + 2, argv + argc), log, error);
    if (!service) {
        std::fprintf(stderr, "vekservices %s: %s\n", chosen->name, error.c_str());
        std::fprintf(stderr, "usage: vekservices %s %s\n", chosen->name, chosen->usage);
        return 1;
    }
    log.ready(service->port());
    int received = 0;
    sigwait(&endSignals, &received);
    service.reset();
    return 0;
}
