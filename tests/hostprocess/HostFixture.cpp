/*
 * Prepares each host test inside a private network and a private /tmp, starts hosts that keep
 * their TLS identity under /tmp/host-tls, and builds queries and posts against them. The free
 * helpers pull the body, and the JSON "value" within it, out of a framed reply.
 */
#include "HostFixture.h"

#include "PrivateNetwork.h"
#include "PrivateTmp.h"

#include <sys/stat.h>

#include <sstream>

namespace hosttest {

void HostFixture::SetUp() {
    VEK_REQUIRE_PRIVATE_NETWORK();
    VEK_REQUIRE_PRIVATE_TMP();
    tlsDir_ = "/tmp/host-tls";
    // mkdir fails if the directory already exists, so each test needs a fresh private /tmp.
    ASSERT_EQ(0, mkdir(tlsDir_.c_str(), 0755));
}

std::unique_ptr<vektest::HostUnderTest> HostFixture::startHost(uid_t asUser) {
    auto host = std::make_unique<vektest::HostUnderTest>(std::vector<std::string>{"VEK_TLS_DIR=" + tlsDir_}, asUser);
    // EXPECT rather than ASSERT, so the host is still returned and its output is printed when it
    // never listens.
    EXPECT_TRUE(host->waitListening()) << host->output();
    return host;
}

Exchange HostFixture::exchangeTo(uid_t uid, uint16_t port, bool tls, std::vector<std::string> segments) const {
    Exchange e;
    e.uid = uid;
    e.port = port;
    e.segments = std::move(segments);
    if (tls) {
        e.caFile = certificateFile();
        // Only TLS exchanges raise connections to 3; plain ones keep the Exchange default.
        e.connections = 3;
    }
    return e;
}

std::string HostFixture::query(uid_t uid, bool tls) const {
    return exchange(exchangeTo(uid, tls ? kTlsPort : kPlainPort, tls, {postRequest("QueryService")}));
}

std::string HostFixture::post(uid_t uid, uint16_t port, bool tls, const std::string& body) const {
    return exchange(exchangeTo(uid, port, tls, {postRequest(body)}));
}

std::string bodyOf(const std::string& reply) {
    // The host's framing uses bare LF line ends, so the first "\n\n" ends the headers.
    const size_t blank = reply.find("\n\n");
    return blank == std::string::npos ? std::string() : reply.substr(blank + 2);
}

Json::Value replyValue(const std::string& reply) {
    Json::Value root;
    std::istringstream in(bodyOf(reply));
    std::string errors;
    // A parse failure or a non-object body yields a null value.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors) || !root.isObject()) return {};
    return root["value"];
}

}  // namespace hosttest
