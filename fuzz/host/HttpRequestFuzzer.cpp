// The service's read-and-answer loop over scripted reads. Input: chunks, each a length
// byte and that many bytes (the rest of the input when shorter); a length of 0 is a read
// that fails as the receive time-out makes it. Checked: the service writes nothing, the
// preflight answer, or a 200 framing whose Content-Length is the number of bytes after
// its blank line; a connection that ended is read at most once more.
#include "HttpResponse.h"
#include "HttpService.h"
#include "PortalContent.h"
#include "ScriptedHttpConnection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The command layer: echoes a body that names a command, nothing otherwise.
int getPortalContent(const char* body, char** out, const char*) {
    *out = nullptr;
    if (!std::strchr(body, ':')) return 0;
    const size_t length = std::strlen(body);
    *out = static_cast<char*>(std::malloc(length));
    std::memcpy(*out, body, length);
    return static_cast<int>(length);
}

namespace {

bool IsFramedReply(const std::string& written) {
    static const std::string kHead =
        "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
        "Accept-Ranges:bytes\nContent-Length:";
    if (written.compare(0, kHead.size(), kHead) != 0) return false;
    const size_t blank = written.find("\n\n", kHead.size());
    if (blank == std::string::npos) return false;
    const std::string digits = written.substr(kHead.size(), blank - kHead.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoul(digits) == written.size() - blank - 2;
}

}  // namespace

// The service's progress lines would drown the fuzzer's own (on standard error).
extern "C" int LLVMFuzzerInitialize(int*, char***) { return std::freopen("/dev/null", "w", stdout) ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<vektest::ScriptedRead> reads;
    for (size_t at = 0; at < size;) {
        const size_t length = data[at++];
        if (length == 0) {
            reads.push_back({"", true});
            continue;
        }
        const size_t taken = std::min(length, size - at);
        reads.push_back({std::string(reinterpret_cast<const char*>(data) + at, taken)});
        at += taken;
    }
    vektest::ScriptedHttpConnection connection(reads);
    ServeHttpConnection(connection);
    if (connection.readsAfterEnd > 1) abort();
    const std::string& written = connection.written;
    if (written.empty() || written == std::string(kHttpPreflightAnswer, kHttpPreflightAnswerLength)) return 0;
    if (!IsFramedReply(written)) abort();
    return 0;
}
