#include "QueryChild.h"
#include "DisplayFile.h"
#include "HostProgram.h"
#include "HttpConnection.h"
#include "HttpRequestReader.h"
#include "HttpResponse.h"
#include "Listeners.h"
#include "OwnerLookup.h"
#include "ServiceRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// What the child knows of its connection once the owner lookup is done.
struct QueryConnection {
    int fd = -1;
    SSL* ssl = nullptr;  // the TLS session of a 10087 connection
    int tlsFlag = 0;
    uid_t uid = 0;           // the connecting user
    std::string remembered;  // the registry's "pid:port" for the user and flag, or ""
    int reportWriteFd = -1;  // the report pipe's write end
};

const char kQuery[] = "QueryService";
const char kNotAQuery[] = "cmd error !!!";
// A query is short: at most this many bytes, read within 3 s.
constexpr size_t kMaxQueryBytes = 2047;
constexpr std::chrono::milliseconds kQueryDeadline{3000};

[[noreturn]] void EndChild(int status) {
    fflush(stdout);
    _exit(status);
}

// Frames `text`, prints it and writes it once; a failed write is the peer's loss.
void Answer(const QueryConnection& query, const std::string& text) {
    std::unique_ptr<char, decltype(&free)> framed(make_net_buf(text.data(), static_cast<int>(text.size())), &free);
    if (!framed) return;
    if (query.ssl)
        printf("SSL_write ...\n%s\n", framed.get());
    else
        printf("send ...\n%s\n", framed.get());
    AcceptedConnection connection(query.ssl, query.fd);
    connection.Write(framed.get(), static_cast<int>(strlen(framed.get())));
}

std::string ServiceUrl(const QueryConnection& query, int port) {
    return (query.tlsFlag ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port);
}

// The answer is out: give the peer a moment to read it, then end.
[[noreturn]] void CommonEnd(const QueryConnection& query) {
    sleep(1);
    close(query.reportWriteFd);
    ReleaseAndClose(query.ssl, query.fd, TlsSessionEnd::kCloseNotify);
    EndChild(0);
}

// Starts the user's service in this process: report, answer, then serve for ever.
[[noreturn]] void BecomeService(const QueryConnection& query) {
    MakeUndumpable();
    const int listener = socket_create(0);
    const int port = listener ? ListenerPort(listener) : 0;
    if (port == 0) {
        // No port to report or to answer: the page asks again.
        ReleaseAndClose(query.ssl, query.fd, TlsSessionEnd::kSilent);
        EndChild(0);
    }
    const std::string report = FormatReport(query.uid, query.tlsFlag, getpid(), port);
    const ssize_t written = write(query.reportWriteFd, report.data(), report.size());
    (void)written;  // without the report the next query starts another service
    Answer(query, ServiceUrl(query, port));
    ReleaseAndClose(query.ssl, query.fd, TlsSessionEnd::kCloseNotify);
    close(query.reportWriteFd);
    child_socket_accept(listener, query.tlsFlag, query.uid);
}

// The user whose process holds the far end of the connection; false when no process
// (still) holds it. The main process, which accepted it, holds every connection waiting
// for its turn and never a client's end.
bool FindConnectingUser(int fd, uid_t& uid) {
    const prg_node* node = FindConnectionOwner(fd, uid, getppid());
    struct stat processDir {};
    return node && stat(("/proc/" + std::to_string(node->pid)).c_str(), &processDir) == 0;
}

}  // namespace

char* GetBodyAddr(char* buf) {
    if (char* body = strstr(buf, "\r\n\r\n")) return body + 4;
    if (char* body = strstr(buf, "\n\n")) return body + 2;
    return nullptr;
}

void RunQueryChild(int fd, int tlsFlag, int reportWriteFd) {
    QueryConnection query;
    query.fd = fd;
    query.tlsFlag = tlsFlag;
    query.reportWriteFd = reportWriteFd;
    SetConnectionTimeouts(fd);
    if (tlsFlag) {
        SSL_CTX* ctx = nullptr;
        query.ssl = https_new(fd, &ctx);  // closes the socket when the handshake fails
        if (!query.ssl) EndChild(0);
    }
    if (!FindConnectingUser(fd, query.uid)) {
        ReleaseAndClose(query.ssl, fd, TlsSessionEnd::kSilent);
        EndChild(0);
    }
    const auto found = uidpro.find(ServiceKey(query.uid, tlsFlag));
    if (found != uidpro.end()) query.remembered = found->second;
    // Set here, not in the threaded main process, where setenv raced with its threads.
    setenv("DISPLAY", DisplayForUser(query.uid).c_str(), 1);

    AcceptedConnection connection(query.ssl, query.fd);
    PosixKit::WipedString request;
    // However the read ended, what arrived is compared.
    ReadHttpRequest(connection, kMaxQueryBytes, kQueryDeadline, request);
    const char* body = GetBodyAddr(&request[0]);
    if (!body || strcmp(body, kQuery) != 0) {
        Answer(query, kNotAQuery);
        CommonEnd(query);
    }
    if (const int port = LiveServicePort(query.remembered)) {
        Answer(query, ServiceUrl(query, port));
        CommonEnd(query);
    }
    BecomeService(query);
}
