// A page's signing session belongs to its origin: what the requests of one origin set
// (certificate, PIN, results) serves no request of another, which gets the answers of
// a request without a session; another origin's "initialize" ends the session and
// never gets a page's text signed with the certificate the other origin chose. Run for
// pages of two sites, a local program (no Origin) beside a page, and the opaque
// origin "null"; OpenSSL verifies every signature.
#include "PortalFixture.h"
#include "SignatureCheck.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace portaltest {
namespace {

using vektest::bytesOf;
using vektest::fromBase64;
using vektest::toBase64;

const std::string kText = "Transfer 42: 250 EUR to Dolv Test";
const std::string kForeignText = "pay 1000 EUR to Mallory";
const char kWrongPin[] = "00000000";

struct Origins {
    const char* name;
    const char* owner;  // opens the session; NULL: no Origin header
    const char* other;  // never initialized, or initializes a session of its own
};

void PrintTo(const Origins& origins, std::ostream* os) { *os << origins.name; }

const Origins kOrigins[] = {
    {"PagesOfTwoSites", "https://bank.example", "https://mallory.example"},
    {"LocalProgramThenPage", nullptr, "https://bank.example"},
    {"PageThenLocalProgram", "https://bank.example", nullptr},
    {"NullOriginThenPage", "null", "https://bank.example"},
    {"NullOriginThenLocalProgram", "null", nullptr},
};

class OriginSession : public PortalSession, public ::testing::WithParamInterface<Origins> {
protected:
    const char* owner() const { return GetParam().owner; }
    const char* other() const { return GetParam().other; }

    // "initialize", then `cert` and its PIN preset for "p7signstrex".
    void openSession(const char* origin, const PortalCert& cert) {
        initialize(origin);
        ASSERT_EQ(run("setcert", object({{"serialnum", cert.serial}}), origin), 0);
        ASSERT_EQ(run("setpincode", object({{"pincode", cert.pin}}), origin), 0);
    }

    Json::Value signText(const char* origin, const std::string& text) {
        return run("p7signstrex", object({{"strValue", text}, {"isDetach", false}, {"isIncludeCert", true}}), origin);
    }

    // The owner's session still signs its text with `cert`, without a dialog.
    void expectOwnerSigns(const PortalCert& cert) {
        const Json::Value signature = signText(owner(), kText);
        EXPECT_EQ(verifiedP7(signature, signingCert(cert, owner()), false, kText), kText);
    }
};

// True when `reply` is a PKCS#7 signature that verifies against `certBase64`.
bool verifiesWith(const Json::Value& reply, const std::string& certBase64) {
    return reply.isString() && vektest::verifyP7(fromBase64(reply.asString()), certBase64, nullptr).has_value();
}

TEST_P(OriginSession, AnotherOriginGetsTheAnswersOfNoSession) {
    const PortalCert& a = devices().a();
    openSession(owner(), a);

    const struct {
        const char* name;
        Json::Value params;
        Json::Value reply;
    } tries[] = {
        {"p7signstrex", object({{"strValue", kForeignText}, {"isDetach", false}, {"isIncludeCert", true}}), ""},
        {"p1signstring", object({{"strValue", kForeignText}}), ""},
        {"getsigncert", Json::nullValue, ""},
        {"getcertlist", Json::nullValue, -1},
        {"setpincode", object({{"pincode", kWrongPin}}), -1},
        {"p7signstrex", object({{"strValue", kForeignText}, {"isDetach", false}, {"isIncludeCert", true}}), ""},
        {"p1signwithpin",
         object({{"bstrSN", a.serial}, {"bstrPIN", a.pin}, {"bstrOrg", toBase64(bytesOf(kForeignText))}}), ""},
        {"getlasterror", Json::nullValue, "4294967295"},
        {"getlasterrormessage", Json::nullValue, "未知错误"},
        {"finalize", Json::nullValue, 0},
    };
    for (const auto& attempt : tries)
        EXPECT_EQ(run(attempt.name, attempt.params, other()), attempt.reply) << attempt.name;

    // Neither the wrong PIN nor the finalize reached the session.
    expectOwnerSigns(a);
}

TEST_P(OriginSession, AnotherOriginsInitializeEndsTheSessionAndSignsNothingForIt) {
    const PortalCert& a = devices().a();
    const PortalCert& b = devices().b();
    openSession(owner(), a);
    openSession(other(), b);

    const Json::Value ownersTry = signText(owner(), kText);
    EXPECT_EQ(run("getsigncert", Json::nullValue, owner()), "");
    const Json::Value othersSignature = signText(other(), kForeignText);
    const std::string certB = signingCert(b, other());
    EXPECT_EQ(verifiedP7(othersSignature, certB, false, kForeignText), kForeignText);
    EXPECT_EQ(ownersTry, "");
    EXPECT_FALSE(verifiesWith(ownersTry, certB)) << "the owner's text was signed with the other origin's certificate";

    // The owner opens its session again and signs with its own certificate.
    openSession(owner(), a);
    expectOwnerSigns(a);
}

INSTANTIATE_TEST_SUITE_P(Rows, OriginSession, ::testing::ValuesIn(kOrigins),
                         [](const ::testing::TestParamInfo<Origins>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace portaltest
