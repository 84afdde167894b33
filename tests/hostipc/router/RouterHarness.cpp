/*
 * Implements the router harness and the helpers for raw clients. The constructor sets the locale,
 * and start creates a CPipeIPC owned by the token-store object, starts its server and waits until
 * the router's own registration is the only entry listed. listed copies the router's client list
 * under its lock, and waitListed polls that copy until it matches. registerRaw connects, sends the
 * encoded registration and keeps the one-byte acknowledgement. threadCount and waitThreadCount
 * count this process's threads from /proc, and requestTo builds a request header.
 */
#include "RouterHarness.h"
#include "PipePeers.h"
#include "VekLockGuard.h"

#include <dirent.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

namespace routertest {

RouterHarness::RouterHarness() {
    // The host's log manager takes the locale from the environment; the store's Chinese
    // lines need it.
    setlocale(LC_ALL, "");
}

// Destroying the router first stops it while the log file and its setting still exist.
RouterHarness::~RouterHarness() { router_.reset(); }

bool RouterHarness::start(PPROCESSMESSAGE callback, LPVOID param, DWORD timeoutMs) {
    router_ = std::make_unique<CPipeIPC>();
    router_->SetOwnerID(OBJID_HOST_TOKEN_STORE);
    if (router_->CreateServer(callback, param, timeoutMs) != 0) return false;
    // The router's own entry is the store address in session kStoreSession, with a last field of
    // 0.
    return waitListed({RegClient{kStoreSession, OBJID_HOST_TOKEN_STORE, 0}});
}

std::vector<RegClient> RouterHarness::listed() {
    std::vector<RegClient> out;
    // The lock is held while copying, so the router cannot change the list during the loop.
    CVekLockGuard lock(router_->m_ClientInfoLock);
    for (const ClientInfo& c : router_->m_listClientInfo) out.push_back(c.RegInfo);
    return out;
}

bool RouterHarness::waitListed(const std::vector<RegClient>& addresses, std::chrono::milliseconds timeout) {
    return vektest::waitFor([&] { return listed() == addresses; }, timeout);
}

RawClient::~RawClient() {
    if (fd >= 0) close(fd);
}

// Always returns a client: fd stays -1 when the connect fails, and ack stays -1 when the send
// fails or the router closes before its byte arrives.
std::unique_ptr<RawClient> registerRaw(const RegClient& address, uint16_t port) {
    auto client = std::make_unique<RawClient>();
    client->fd = pipetest::connectTo(port);
    if (client->fd < 0) return client;
    BYTE wire[PipeWire::kRegClientSize];
    PipeWire::EncodeRegClient(address, wire);
    if (!PipeWire::SendAll(client->fd, wire, sizeof wire)) return client;
    std::vector<BYTE> ack = pipetest::recvExact(client->fd, 1);
    if (!ack.empty()) client->ack = ack[0];
    return client;
}

int threadCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".."; every other entry under /proc/self/task is one thread.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

bool waitThreadCount(int count, std::chrono::milliseconds timeout) {
    // The check is "at most" rather than "equal" because a thread that has finished its work can
    // still be listed for a moment.
    return vektest::waitFor([count] { return threadCount() <= count; }, timeout);
}

RouteMessageHeader requestTo(const RegClient& from, const RegClient& to) {
    RouteMessageHeader header{};
    header.Source = from;
    header.Destination = to;
    // A fixed sequence number, with MSG_ISREQUESTPACK marking the message as a request rather than
    // a reply.
    header.SequenceNum = 1000;
    header.Paramter = MSG_ISREQUESTPACK;
    return header;
}

}  // namespace routertest
