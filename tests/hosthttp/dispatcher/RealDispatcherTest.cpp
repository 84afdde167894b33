// The service with the real command layer, toolkit and software key behind it: the
// exact bytes of a version reply, and a large signature read by a slow client whose
// receive buffer is small, verified with OpenSSL.
#include "HttpService.h"
#include "LoopbackSockets.h"
#include "PosixKit/WholeFile.h"
#include "SignatureCheck.h"
#include "SoftKeyProvider.h"
#include "SoftKeyStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

// Built on the first call and then shared by every test in this file. It holds one token, tokenA,
// with one RSA key named signer. SetUp looks that key up by the same two names and answers it with
// the same 11112222.
const vektest::SoftKeyStoreLayout& Devices() {
    static const vektest::SoftKeyStoreLayout layout{
        "hosthttp",
        {{"tokenA", "11112222"}},
        {{"tokenA", "signer", "rsa2048", "CN=Service Signer,O=Dolv Test,C=CN", "sign"}}};
    return layout;
}

// Content-Length is the body's byte count and not its character count. For example,
// Post("getversion:{}") announces Content-Length: 13.
std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Command(const std::string& name, const Json::Value& parameters) {
    Json::StreamWriterBuilder compact;
    // An empty indentation makes the writer put the whole object on one line, so the request body
    // is the command name, a colon and the JSON.
    compact["indentation"] = "";
    return name + ":" + Json::writeString(compact, parameters);
}

class RealDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VEK_LOG_FILE", logDir_.file("QXLog.txt").c_str(), 1);
        // Loaded before the toolkit asks for it: under AddressSanitizer the toolkit's own
        // run path is not searched.
        vektest::SoftKeyProvider::shared();
        store_ = std::make_unique<vektest::SoftKeyStore>(Devices());
        store_->answerWith(store_->serialOf("tokenA", "signer"), "11112222");
        // Port 0 lets the kernel pick a free port. exchange reads that port back with localPort
        // before each connection.
        listener_.Reset(vektest::listenOn("127.0.0.1", 0));
        ASSERT_TRUE(listener_.Valid());
    }

    // Runs after every test body's exchanges, on its own connection.
    void TearDown() override { exchange(Post("finalize:{}")); }

    // Sends `request` on a new connection served by child_socket_recv and returns every
    // byte of the answer. A receive buffer of `receiveBuffer` bytes (0: the default) is
    // read in pieces of that size with `pause` between them.
    std::string exchange(const std::string& request, int receiveBuffer = 0, milliseconds pause = milliseconds(0)) {
        // The server side runs on its own thread, because the client below must send and read at
        // the same time as child_socket_recv. If no connection arrives in time, the thread returns
        // without serving. The 3-second receive timeout bounds the server's reads when a request
        // is shorter than it claims.
        std::future<void> served = std::async(std::launch::async, [this] {
            const int fd = vektest::acceptWithin(listener_.Get());
            if (fd < 0) return;
            const timeval receiveTimeout{3, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
            child_socket_recv(nullptr, fd, 0);
        });
        vektest::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The buffer size is set before connecting, because the receive window is agreed during
        // the handshake.
        if (receiveBuffer > 0) setsockopt(client.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const timeval wait{20, 0};
        setsockopt(client.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // connectTo is given the socket already set up with its options and returns the connected
        // descriptor, which replaces it.
        client.Reset(vektest::connectTo("127.0.0.1", vektest::localPort(listener_.Get()), client.Release()));
        std::string answer;
        if (client.Valid() && PosixKit::SendAll(client.Get(), request.data(), request.size())) {
            std::string chunk(receiveBuffer > 0 ? static_cast<size_t>(receiveBuffer) : 65536, '\0');
            // Reading stops when recv returns 0 (the server closes after its Connection: close
            // reply) or fails, for example after the 20-second timeout. With a 4096-byte buffer
            // and a 1 ms pause, the server's sends keep finding the window full.
            for (ssize_t n; (n = recv(client.Get(), &chunk[0], chunk.size(), 0)) > 0;) {
                answer.append(chunk.data(), static_cast<size_t>(n));
                std::this_thread::sleep_for(pause);
            }
        }
        EXPECT_EQ(served.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return answer;
    }

    // The "value" of a framed reply, after checking the framing's length.
    static Json::Value ValueOf(const std::string& answer) {
        // The framing ends lines with a bare "\n". The body is everything after the first blank
        // line, and its size must match Content-Length.
        const size_t blank = answer.find("\n\n");
        EXPECT_NE(blank, std::string::npos);
        if (blank == std::string::npos) return {};
        const std::string body = answer.substr(blank + 2);
        EXPECT_NE(answer.find("\nContent-Length:" + std::to_string(body.size()) + "\n\n"), std::string::npos);
        Json::Value reply;
        std::string errors;
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        EXPECT_TRUE(reader->parse(body.data(), body.data() + body.size(), &reply, &errors)) << errors;
        return reply["value"];
    }

private:
    vektest::TempDir logDir_;
    std::unique_ptr<vektest::SoftKeyStore> store_;
    vektest::UniqueFd listener_;
};

TEST_F(RealDispatcherTest, VersionReplyIsExactly156Bytes) {
    const std::string answer = exchange(Post("getversion:{}"));
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\nContent-Type: text/html\nConnection: close\nAccess-Control-Allow-Origin: *\n"
              "Accept-Ranges:bytes\nContent-Length:28\n\n{\n   \"value\" : \"3.0.1.48\"\n}\n");
    EXPECT_EQ(answer.size(), 156u);
}

TEST_F(RealDispatcherTest, LargeSignatureReachesASlowReaderWholeAndVerifies) {
    Json::Value open;
    open["strAlgType"] = "";
    open["strAuxParam"] = vektest::softKeyXml();
    ASSERT_EQ(ValueOf(exchange(Post(Command("initialize", open)))).asInt(), 1);

    // 600 × 1024 = 614400 bytes, made of the 36-byte line repeated. The last copy is cut short.
    std::string text(600 * 1024, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = "signed text over http, line by line\n"[i % 36];
    Json::Value sign;
    sign["strValue"] = text;
    sign["isDetach"] = false;
    sign["isIncludeCert"] = true;
    const std::string signature =
        ValueOf(exchange(Post(Command("p7signstring", sign)), 4096, milliseconds(1))).asString();
    // The signature is attached, so it carries the whole text, and its base64 form is longer than
    // the text.
    ASSERT_GT(signature.size(), text.size());
    const std::string certificate = ValueOf(exchange(Post("getsigncert:{}"))).asString();
    ASSERT_FALSE(certificate.empty());

    // The recovered content is compared with the text bytes. This shows that the slow reader lost
    // nothing from the large reply.
    const auto content = vektest::verifyP7(vektest::fromBase64(signature), certificate, nullptr);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, vektest::bytesOf(text));
}

}  // namespace
