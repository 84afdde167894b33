// What the suite's page sessions share: the software-key devices they sign with, the
// bodies a page posts ("name:" and compact JSON), the check of each reply (a styled
// JSON object whose only member is "value") and the session run in this process.
#pragma once

#include "SoftKeyStore.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace portaltest {

struct PortalCert {
    std::string token;
    std::string serial;  // as the provider reports it
    std::string pin;
};

// A private copy of the suite's two devices, each with one RSA-2048 signing certificate
// and five PIN retries, named by $VEK_SOFTKEY_DIR while it lives.
class PortalDevices {
public:
    PortalDevices();
    const PortalCert& a() const { return a_; }
    const PortalCert& b() const { return b_; }
    // The next certificate dialogs choose `cert` and enter its PIN.
    void answerDialogWith(const PortalCert& cert) const { store_.answerWith(cert.serial, cert.pin); }

private:
    vektest::SoftKeyStore store_;
    PortalCert a_, b_;
};

// "name:" followed by `params` as compact JSON on one line (nothing after ':' when null).
std::string body(const std::string& name, const Json::Value& params = Json::nullValue);

// The reply's "value"; a failed check of the reply's form is a test failure and gives null.
Json::Value replyValue(const std::string& reply);

// The "initialize" parameters that open the software key.
Json::Value softKeyInitialize();

std::vector<std::string> split(const std::string& text, const std::string& separator);

// A JSON object of these members.
Json::Value object(std::initializer_list<std::pair<const char*, Json::Value>> members);

// The file this process's log manager writes, in a private directory; named to the
// log manager by the first call, which comes before its first line.
const std::string& logFile();

// A page's command session in this process, as a per-user service runs it: the
// dispatcher over the real toolkit, the software key as the device. Requests carry an
// origin (the Origin header's text; NULL for none, as a local program sends them). A
// case ends with "finalize" from the origin that initialized last, and no provider
// object left.
class PortalSession : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // One body through the command layer: the reply's value, its block checked for size.
    Json::Value post(const std::string& text, const char* origin = nullptr);
    Json::Value run(const std::string& name, const Json::Value& params = Json::nullValue, const char* origin = nullptr);

    // "initialize" with the software key's XML; `origin` owns the session from then on.
    void initialize(const char* origin = nullptr);

    // The certificate the session reports for its last signing, checked to be `cert`'s.
    std::string signingCert(const PortalCert& cert, const char* origin = nullptr);

    // A PKCS#7 reply verified against `certBase64`: the content it carries, or for a
    // detached one `text`, which it was checked against.
    std::string verifiedP7(const Json::Value& reply, const std::string& certBase64, bool detached,
                           const std::string& text);

    const PortalDevices& devices() const { return *devices_; }

private:
    std::unique_ptr<PortalDevices> devices_;
    const char* sessionOrigin_ = nullptr;
};

}  // namespace portaltest
