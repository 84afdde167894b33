// hostipc_probe: the host's pipe-IPC pieces in a process of their own, one command per
// run, so tests can put the router and its clients in different processes (and users):
//   router                          CreateServer with the token store, as the host starts
//                                   it; prints "ready <port>" and serves until SIGTERM
//   get-token ADDRESS               "getsessiontoken": prints "value <hex>"
//   set-token ADDRESS TOKEN         "setsessiontoken": prints "done"
//   get-attribute GW FLAG NAME      "getattribute": prints "value <hex>"
// Values are printed as lower-case hex so any byte survives. Wrong arguments: status 2.
#include "PipeIPC.h"
#include "SessionRequests.h"
#include "TokenStore.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

void printValue(const std::string& value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : value) {
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    std::printf("value %s\n", hex.c_str());
}

int runRouter(const Args&) {
    // Blocked before the router starts its threads, so only sigwait takes them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    CPipeIPC host;
    host.SetOwnerID(OBJID_HOST_TOKEN_STORE);
    const DWORD result = host.CreateServer(DolvClientHostRouteMessageCallBackProc, nullptr, 10000);
    if (result != 0) {
        std::printf("error %lu\n", result);
        return 1;
    }
    std::printf("ready %u\n", static_cast<unsigned>(host.m_ServerPort));
    std::fflush(stdout);
    int received = 0;
    sigwait(&endSignals, &received);
    host.StopServer();
    return 0;
}

int runGetToken(const Args& args) {
    printValue(RequestSessionToken(args[0]));
    return 0;
}

int runSetToken(const Args& args) {
    StoreSessionToken(args[0], args[1]);
    std::printf("done\n");
    return 0;
}

int runGetAttribute(const Args& args) {
    printValue(RequestAttribute(args[0], args[1], args[2]));
    return 0;
}

struct ProbeCommand {
    const char* name;
    size_t argumentCount;
    const char* usage;  // the arguments
    int (*run)(const Args& args);
};

const ProbeCommand kCommands[] = {
    {"router", 0, "", runRouter},
    {"get-token", 1, "ADDRESS", runGetToken},
    {"set-token", 2, "ADDRESS TOKEN", runSetToken},
    {"get-attribute", 3, "GW FLAG NAME", runGetAttribute},
};

}  // namespace

int main(int argc, char** argv) {
    const Args args(argc > 2 ? argv + 2 : argv + argc, argv + argc);
    for (const ProbeCommand& command : kCommands) {
        if (argc >= 2 && std::strcmp(argv[1], command.name) == 0 && args.size() == command.argumentCount)
            return command.run(args);
    }
    std::fprintf(stderr, "usage:\n");
    for (const ProbeCommand& command : kCommands)
        std::fprintf(stderr, "  hostipc_probe %s %s\n", command.name, command.usage);
    return 2;
}
