/*
 * Helpers for the TLS host tests: base64 text, captured standard output, a scripted OpenSSL client
 * that reports what one connection did, and a fixture serving TLS on a loopback listener.
 * runTlsClient passes its ClientOutcome to recordMessage as the message callback's argument, so
 * certificate requests and the first alert seen during the connection land in the same outcome it
 * returns. The fixture's SetUp prepares the local TLS server material in its temporary folder and
 * opens the listener; acceptSession and serveOnce need both, so they only work after SetUp has
 * succeeded.
 */
#include "HostTlsFixture.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace hosttlstest {

std::string base64Of(const std::vector<unsigned char>& bytes) {
    // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes: 5 bytes give 8 + 1 = 9; the resize then cuts the string back to the returned length.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string captureStdout(const std::function<void()>& body) {
    // Flushing before the capture keeps earlier buffered output out of it, and flushing after puts
    // everything body printed into it.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

namespace {

void recordMessage(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* arg) {
    auto* outcome = static_cast<ClientOutcome*>(arg);
    const auto* bytes = static_cast<const unsigned char*>(buf);
    // Only received records count, and a record needs two bytes: byte 0 is the handshake message
    // type, and byte 1 of an alert is its description; alertReceived below zero means none yet, so
    // only the first alert is kept.
    if (writeP || len < 2) return;
    if (contentType == SSL3_RT_HANDSHAKE && bytes[0] == SSL3_MT_CERTIFICATE_REQUEST) {
        outcome->certificateRequested = true;
    }
    if (contentType == SSL3_RT_ALERT && outcome->alertReceived < 0) outcome->alertReceived = bytes[1];
}

}  // namespace

ClientOutcome runTlsClient(uint16_t port, const ClientOptions& options) {
    ClientOutcome outcome;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return outcome;
    // A version of zero leaves the library's default bound in place.
    if (options.minVersion) SSL_CTX_set_min_proto_version(ctx.get(), options.minVersion);
    if (options.maxVersion) SSL_CTX_set_max_proto_version(ctx.get(), options.maxVersion);
    if (!options.cipherList.empty()) SSL_CTX_set_cipher_list(ctx.get(), options.cipherList.c_str());
    if (!options.caFile.empty()) {
        // With a CA file the client verifies the server, and the parameter set on the session
        // below also requires the certificate to name 127.0.0.1.
        EXPECT_EQ(SSL_CTX_load_verify_locations(ctx.get(), options.caFile.c_str(), nullptr), 1);
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }
    vektest::UniqueFd fd(vektest::connectTo("127.0.0.1", port));
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    // On any setup failure the default outcome goes back, with handshake false.
    if (!fd.Valid() || !ssl) return outcome;
    if (!options.caFile.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
    SSL_set_msg_callback(ssl.get(), recordMessage);
    SSL_set_msg_callback_arg(ssl.get(), &outcome);
    SSL_set_fd(ssl.get(), fd.Get());
    if (options.resume) SSL_set_session(ssl.get(), options.resume.get());
    outcome.handshake = SSL_connect(ssl.get()) == 1;
    // Read even after a failed handshake, so a test can see why verification rejected the server.
    outcome.verifyResult = SSL_get_verify_result(ssl.get());
    if (outcome.handshake) {
        outcome.version = SSL_version(ssl.get());
        if (!options.request.empty())
            SSL_write(ssl.get(), options.request.data(), static_cast<int>(options.request.size()));
        char chunk[4096];
        // Reads until SSL_read returns zero or less, that is until the server closes or an error
        // ends the stream.
        for (int n; options.readReply && (n = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0;)
            outcome.reply.append(chunk, n);
        outcome.closeNotify = SSL_get_shutdown(ssl.get()) & SSL_RECEIVED_SHUTDOWN;
        outcome.reused = SSL_session_reused(ssl.get()) == 1;
        // A client that leaves without its own close_notify gives up its session.
        if (outcome.closeNotify) SSL_shutdown(ssl.get());
        // TLS 1.3 tickets come after the handshake: the session is the one read with the reply.
        outcome.session.reset(SSL_get1_session(ssl.get()), SSL_SESSION_free);
    }
    // Empties OpenSSL's error queue so this client's errors do not surface in later calls on the
    // same thread.
    ERR_clear_error();
    return outcome;
}

void LocalTlsServerTest::SetUp() {
    std::string error;
    ASSERT_TRUE(InitLocalTlsServer(dir_.path(), &error)) << error;
    listener_.Reset(vektest::listenOn("127.0.0.1", 0));
    ASSERT_TRUE(listener_.Valid());
    port_ = vektest::localPort(listener_.Get());
}

SSL* LocalTlsServerTest::acceptSession(SSL_CTX** ctx) {
    const int fd = vektest::acceptWithin(listener_.Get());
    if (fd < 0) return nullptr;
    // https_new always needs somewhere to put its context; a caller that passes null gets it
    // written to this local and discarded.
    SSL_CTX* unused = nullptr;
    return https_new(fd, ctx ? ctx : &unused);
}

bool LocalTlsServerTest::serveOnce(const std::string& reply) {
    SSL* ssl = acceptSession();
    if (ssl == nullptr) return false;
    // The descriptor is taken before the session is released so it can still be closed afterwards.
    const int fd = SSL_get_fd(ssl);
    const bool written = SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) == static_cast<int>(reply.size());
    // A complete write ends the session with close_notify; a short or failed one ends it silently.
    ReleaseTlsSession(ssl, written ? TlsSessionEnd::kCloseNotify : TlsSessionEnd::kSilent);
    close(fd);
    return written;
}

}  // namespace hosttlstest
