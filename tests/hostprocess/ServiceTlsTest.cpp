// A user's TLS service: each handshake runs on its connection's own thread, so clients
// of the same user that stall their handshakes hold up nobody else's signature; a
// returning client resumes its session (openssl s_client, as the user, -sess_out then
// -sess_in); another user's client is closed before the service reads a TLS byte.
#include "ChildAsUser.h"
#include "HostFixture.h"
#include "LoopbackSockets.h"
#include "SignatureCheck.h"
#include "SoftKeyStore.h"

#include <json/json.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace hosttest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kPin[] = "24681357";
const std::string kText = "a page's text to sign";

const vektest::SoftKeyStoreLayout& serviceSigner() {
    static const vektest::SoftKeyStoreLayout layout{
        "service-tls",
        {{"tokenS", kPin}},
        {{"tokenS", "signerS", "rsa2048", "CN=Service Signer,O=Dolv Test,C=CN", "sign"}}};
    return layout;
}

// Connections of one user that start a TLS handshake and never finish it: some send
// nothing, some the header of a ClientHello record and then a byte now and then. A
// process of that user holds them until the object goes.
class StalledHandshakes {
public:
    StalledHandshakes(uid_t uid, uint16_t port, int silent, int trickling)
        : holder_(uid, [=] { return open(port, silent, trickling); }) {}
    bool ready() const { return holder_.ready(); }

private:
    static bool open(uint16_t port, int silent, int trickling) {
        for (int i = 0; i < silent; ++i) {
            if (vektest::connectTo("127.0.0.1", port) < 0) return false;
        }
        std::vector<int> tricklers;
        for (int i = 0; i < trickling; ++i) {
            const int fd = vektest::connectTo("127.0.0.1", port);
            // A handshake record announcing a ClientHello of 512 bytes.
            if (fd < 0 || send(fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL) != 5) return false;
            tricklers.push_back(fd);
        }
        // Well past the service's handshake deadline; the process is killed before.
        std::thread([tricklers] {
            for (int round = 0; round < 300; ++round) {
                std::this_thread::sleep_for(100ms);
                for (const int fd : tricklers) send(fd, "\x01", 1, MSG_NOSIGNAL);
            }
        }).detach();
        return true;
    }

    vektest::ChildAsUser holder_;
};

class ServiceTls : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        store_ = std::make_unique<vektest::SoftKeyStore>(serviceSigner());
        store_->answerWith(store_->serialOf("tokenS", "signerS"), kPin);
    }

    // The user's TLS service with the software key opened and SHA256 set; its port.
    uint16_t openSigningService(uid_t uid) {
        const uint16_t port = servicePort(query(uid, true));
        if (port == 0) return 0;
        Json::Value initialize;
        initialize["strAlgType"] = "";
        initialize["strAuxParam"] = vektest::softKeyXml();
        const Json::StreamWriterBuilder compact;
        EXPECT_EQ(replyValue(post(uid, port, true, "initialize:" + Json::writeString(compact, initialize))), 1);
        EXPECT_EQ(replyValue(post(uid, port, true, R"(setdigestalg:{"strDigestAlg":"SHA256"})")), 0);
        return port;
    }

    // One p1signstring of kText, verified with OpenSSL; how long it took.
    Clock::duration verifiedSignature(uid_t uid, uint16_t port) {
        const auto start = Clock::now();
        const Json::Value signature =
            replyValue(post(uid, port, true, R"(p1signstring:{"strValue":")" + kText + "\"}"));
        const auto took = Clock::now() - start;
        EXPECT_TRUE(signature.isString() && !signature.asString().empty()) << signature;
        const Json::Value cert = replyValue(post(uid, port, true, "getsigncert:"));
        EXPECT_TRUE(vektest::verifyP1(cert.asString(), vektest::bytesOf(kText),
                                      vektest::fromBase64(signature.asString()), "SHA256"));
        return took;
    }

private:
    std::unique_ptr<vektest::SoftKeyStore> store_;
};

size_t handshakesRefused(const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find("SSL_accept error\n"); at != std::string::npos;
         at = output.find("SSL_accept error\n", at + 1))
        ++count;
    return count;
}

TEST_F(ServiceTls, StalledHandshakesOfTheSameUserDoNotHoldUpASignature) {
    const auto host = startHost();
    const uint16_t port = openSigningService(kNobody);
    ASSERT_NE(0, port) << host->output();
    // The slower of two, so a scheduling hiccup of the baseline does not tighten the bound.
    const auto alone = std::max(verifiedSignature(kNobody, port), verifiedSignature(kNobody, port));

    // Queued ahead of the signature's connection: handshakes one after the other would
    // hold it for their 3 s deadline each.
    const size_t refusedBefore = handshakesRefused(host->output());
    StalledHandshakes stalled(kNobody, port, 20, 20);
    ASSERT_TRUE(stalled.ready());
    const auto beside = verifiedSignature(kNobody, port);
    // Room for a loaded machine, and still well under the 3 s that a single stalled
    // handshake ahead of the signature would add.
    EXPECT_LE(beside - alone, 1500ms) << "alone "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(alone).count()
                                      << " ms, beside the stalled handshakes "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(beside).count() << " ms";
    // Each stalled handshake ends at its own deadline, all of them at about the same time.
    EXPECT_TRUE(vektest::waitFor([&] { return handshakesRefused(host->output()) - refusedBefore >= 40; }, 10s))
        << handshakesRefused(host->output()) - refusedBefore << " handshakes ended";
}

// `openssl s_client` of `uid` posting getversion, with the session read from or written
// to a file in `dir` (which `uid` may write).
vektest::ProcessResult sClient(uid_t uid, uint16_t port, const std::string& caFile, const std::string& dir,
                               const char* sessionFlag) {
    const std::string request = dir + "/request";
    vektest::writeFile(request, postRequest("getversion:{}"));
    const std::string id = std::to_string(uid);
    return vektest::runProcess({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "openssl", "s_client",
                                "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile", caFile,
                                "-verify_return_error", "-ign_eof", sessionFlag, dir + "/session"},
                               {}, 20s, request);
}

// A directory of the private /tmp that `uid` owns.
std::string userDir(const std::string& path, uid_t uid) {
    EXPECT_EQ(0, mkdir(path.c_str(), 0700));
    EXPECT_EQ(0, chown(path.c_str(), uid, uid));
    return path;
}

TEST_F(ServiceTls, AReturningClientResumesItsSession) {
    const auto host = startHost();
    const uint16_t port = servicePort(query(kNobody, true));
    ASSERT_NE(0, port) << host->output();
    const std::string dir = userDir("/tmp/returning-client", kNobody);

    const vektest::ProcessResult first = sClient(kNobody, port, certificateFile(), dir, "-sess_out");
    ASSERT_EQ(0, first.exitCode) << first.output;
    EXPECT_NE(std::string::npos, first.output.find("New, TLSv1.3")) << first.output;
    EXPECT_NE(std::string::npos, first.output.find("\"value\"")) << first.output;
    for (int visit = 0; visit < 2; ++visit) {
        SCOPED_TRACE("visit " + std::to_string(visit));
        const vektest::ProcessResult returning = sClient(kNobody, port, certificateFile(), dir, "-sess_in");
        ASSERT_EQ(0, returning.exitCode) << returning.output;
        EXPECT_NE(std::string::npos, returning.output.find("Reused, TLSv1.3")) << returning.output;
        EXPECT_NE(std::string::npos, returning.output.find("\"value\"")) << returning.output;
    }
}

TEST_F(ServiceTls, AnotherUsersClientIsClosedBeforeAnyTlsByte) {
    const auto host = startHost();
    const uint16_t port = servicePort(query(kNobody, true));
    ASSERT_NE(0, port) << host->output();
    const vektest::ProcessResult other =
        sClient(kDaemon, port, certificateFile(), userDir("/tmp/other-client", kDaemon), "-sess_out");
    EXPECT_NE(0, other.exitCode);
    EXPECT_NE(std::string::npos, other.output.find("SSL handshake has read 0 bytes")) << other.output;
    EXPECT_EQ(std::string::npos, host->output().find("SSL_accept error")) << "no handshake was begun";
}

}  // namespace
}  // namespace hosttest
