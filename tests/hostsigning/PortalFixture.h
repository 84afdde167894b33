// What the suite's page sessions share: the software-key devices they sign with, the
// bodies a page posts ("name:" and compact JSON) and the check of each reply (a styled
// JSON object whose only member is "value").
#pragma once

#include "SoftKeyStore.h"

#include <json/json.h>

#include <string>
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

}  // namespace portaltest
