// The pages a browser loads in the browser test: an HTTP server on a loopback address
// (one site) that answers a GET of a path with its file, whatever the query, and records
// the "name=value" bodies (percent-encoded) its pages post to /result. One thread per
// connection, all joined on destruction.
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
    // `files` by path: "/" is the page, others what it loads ("/host-page.js").
    explicit PageServer(std::map<std::string, std::string> files, const std::string& address = "127.0.0.1");
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://<address>:<port>/"
    std::string url() const;
    // Waits until `name` was reported; false after `timeout`.
    bool waitFor(const std::string& name, std::chrono::milliseconds timeout);
    // The reports so far, decoded; a later report of a name replaces an earlier one.
    std::map<std::string, std::string> results() const;
    void clear();

private:
    void acceptLoop();
    void serve(int fd);
    // The file a GET request names (its path without the query); end() for no file.
    std::map<std::string, std::string>::const_iterator requested(const std::string& request) const;

    std::map<std::string, std::string> files_;
    std::string address_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> results_;  // guarded by mutex_
    std::vector<std::thread> connections_;        // guarded by mutex_
    std::thread acceptor_;
};

}  // namespace browsertest
