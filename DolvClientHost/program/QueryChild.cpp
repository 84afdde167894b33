#include "QueryChild.h"
#include "HostProgram.h"
#include "HttpConnection.h"
#include "HttpRequestReader.h"
#include "HttpResponse.h"
#include "Listeners.h"
#include "ServiceRegistry.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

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

}  // namespace

char* GetBodyAddr(char* buf) {
    if (char* body = strstr(buf, "\r\n\r\n")) return body + 4;
    if (char* body = strstr(buf, "\n\n")) return body + 2;
    return nullptr;
}

void RunQueryChild(const QueryConnection& query) {
    // Set here, not in the threaded main process, where setenv raced with its threads.
    setenv("DISPLAY", query.display.c_str(), 1);
    AcceptedConnection connection(query.ssl, query.fd);
    std::string request;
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
