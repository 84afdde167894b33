/*
 * Serves a fixed map of paths to file contents over HTTP on a loopback address, and collects the
 * results that pages post back as name=value bodies. The constructor listens on an OS-chosen port
 * and starts an accept thread. That thread polls the listener every 100 ms and starts one thread
 * per connection; each of those reads one request, answers it and closes the socket. Posted
 * results go into a mutex-guarded map: waitFor polls it, results copies it, and clear empties it
 * between browser runs. The destructor stops the accept thread first, then joins every connection
 * thread, and only then closes the listener.
 */
#include "PageServer.h"

#include "LoopbackSockets.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace browsertest {

namespace {

// Decodes %XX escapes; a % with fewer than two characters after it is copied as is, and '+' stays
// '+'. Non-hex characters after % decode to whatever strtol reads, 0 if it reads nothing.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of the Content-Length header of a request head (any letter case).
size_t contentLength(const std::string& head) {
    // The leading CRLF means the name must start a header line. sizeof counts the terminator,
    // hence the -1.
    const char name[] = "\r\ncontent-length:";
    for (size_t at = 0; at + sizeof name - 1 <= head.size(); ++at) {
        if (strncasecmp(head.c_str() + at, name, sizeof name - 1) == 0)
            return std::strtoul(head.c_str() + at + sizeof name - 1, nullptr, 10);
    }
    // With no header, the head alone completes a request.
    return 0;
}

// The content type of a served file by its path.
const char* contentType(const std::string& path) {
    // Only a ".js" suffix gives the script type; everything else, "/" included, is served as HTML.
    const bool script = path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0;
    return script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
}

}  // namespace

PageServer::PageServer(std::map<std::string, std::string> files, const std::string& address)
    : files_(std::move(files)), address_(address) {
    listener_ = vektest::listenOn(address_.c_str(), 0);
    port_ = vektest::localPort(listener_);
    // The thread starts last, once listener_ and port_ are set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

PageServer::~PageServer() {
    stop_ = true;
    // The acceptor is joined before the swap, so no connection thread can be added after the list
    // is taken.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    close(listener_);
}

void PageServer::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms poll timeout bounds how long the loop takes to see stop_.
        if (poll(&p, 1, 100) != 1) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock guards the list against the destructor's swap; the threads are kept so the
        // destructor can join them.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void PageServer::serve(int fd) {
    // A browser's spare connection may never send: give up on it soon.
    const timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buf[4096];
    size_t headEnd = std::string::npos;
    while (!stop_) {
        headEnd = request.find("\r\n\r\n");
        // Reading ends once the head and Content-Length bytes of body have arrived.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + contentLength(request.substr(0, headEnd)))
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A receive timeout, a closed peer or an error ends reading with whatever has arrived.
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
    }
    std::string answer;
    // Only POST /result with a complete head records a result. The body's first '=' splits name
    // from value, and a repeated name overwrites the earlier value.
    if (request.rfind("POST /result ", 0) == 0 && headEnd != std::string::npos) {
        const std::string body = request.substr(headEnd + 4);
        const size_t equals = body.find('=');
        if (equals != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_[percentDecoded(body.substr(0, equals))] = percentDecoded(body.substr(equals + 1));
        }
        answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    } else if (const auto file = requested(request); file != files_.end()) {
        answer = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType(file->first)) +
                 "\r\nConnection: close\r\nContent-Length: " + std::to_string(file->second.size()) + "\r\n\r\n" +
                 file->second;
    } else if (!request.empty()) {
        answer = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    if (!answer.empty()) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
}

std::map<std::string, std::string>::const_iterator PageServer::requested(const std::string& request) const {
    if (request.rfind("GET /", 0) != 0) return files_.end();
    // The target lies between "GET " and the next space; the query is cut off, so "/?serial=…"
    // finds "/".
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    return files_.find(target.substr(0, target.find('?')));
}

std::string PageServer::url() const { return "http://" + address_ + ":" + std::to_string(port_) + "/"; }

// Checks every 50 ms and returns true as soon as the name has been posted.
bool PageServer::waitFor(const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (results_.count(name)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::map<std::string, std::string> PageServer::results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers read the results without holding the lock.
    return results_;
}

void PageServer::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.clear();
}

}  // namespace browsertest
