// A router of our own (CPipeIPC::CreateServer) in the test process, inside a private
// network, with its owner registered as the token store, and raw loopback clients of it.
#pragma once

#include "PipeIPC.h"
#include "PrivatePaths.h"
#include "TestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace routertest {

constexpr USHORT kStoreSession = 0;  // tests run as root
constexpr uint16_t kStorePort = 14780;

// Enters a private network and sends the line logger to a file of the test's own.
// Returns false (the test is skipped) when no private network can be had.
class RouterHarness {
public:
    RouterHarness();
    ~RouterHarness();

    // Starts the router as object 6115 of our session with `callback` behind it and
    // waits until its own registration is listed.
    bool start(PPROCESSMESSAGE callback, LPVOID param = nullptr, DWORD timeoutMs = 10000);
    CPipeIPC& router() { return *router_; }
    // Stops and destroys the router (the destructor waits for its threads).
    void destroy() { router_.reset(); }

    // The addresses listed, in list order.
    std::vector<RegClient> listed();
    // Waits until exactly `addresses` are listed (in that order).
    bool waitListed(const std::vector<RegClient>& addresses,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string logText() const { return vektest::readFile(logFile_); }

private:
    vektest::TempDir dir_;
    std::string logFile_ = dir_.path() + "/QXLog.txt";
    vektest::ScopedSetting logSetting_{"VEK_LOG_FILE", logFile_};
    std::unique_ptr<CPipeIPC> router_;
};

// A raw connection to the router at `port` registered as `address`: the descriptor
// and the acknowledgement byte (-1 when none came before the router closed).
struct RawClient {
    int fd = -1;
    int ack = -1;
    ~RawClient();
};
std::unique_ptr<RawClient> registerRaw(const RegClient& address, uint16_t port = kStorePort);

// Number of threads of this process.
int threadCount();
// Waits until the process has at most `count` threads (threads that ended their work
// may take a moment to leave).
bool waitThreadCount(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

RouteMessageHeader requestTo(const RegClient& from, const RegClient& to);

}  // namespace routertest
