/*
 * Enters a new network namespace and then brings up its loopback interface, which a fresh
 * namespace starts with down.
 */
#include "PrivateNetwork.h"

#include "PrivateNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vektest {
namespace {

bool bringLoopbackUp(std::string* why) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        if (why) *why = std::string("socket: ") + strerror(errno);
        return false;
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads lo's current flags first so that adding UP and RUNNING keeps the others.
    bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    // why gets the errno of whichever ioctl failed.
    if (!ok && why) *why = std::string("bringing lo up: ") + strerror(errno);
    close(s);
    return ok;
}

}  // namespace

bool enterPrivateNetwork(std::string* why) { return unshareAsRoot(CLONE_NEWNET, why) && bringLoopbackUp(why); }

}  // namespace vektest
