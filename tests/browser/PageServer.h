// The page a browser loads in the browser test: an HTTP server on 127.0.0.1 that
// answers every GET with one page and records the "name=value" bodies (percent-encoded)
// that the page posts to /result. One thread per connection, all joined on destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace browsertest {

class PageServer {
public:
    explicit PageServer(std::string page);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    uint16_t port() const { return port_; }
    // Waits until `name` was reported; false after `timeout`.
    bool waitFor(const std::string& name, std::chrono::milliseconds timeout);
    // The reports so far, decoded; a later report of a name replaces an earlier one.
    std::map<std::string, std::string> results() const;
    void clear();

private:
    void acceptLoop();
    void serve(int fd);

    std::string page_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> results_;  // guarded by mutex_
    std::vector<std::thread> connections_;        // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace browsertest
