// The URL splitter: every part at its maximum length and one beyond, scheme names in
// any case, ports and their defaults, user information, and the bytes a URL may not hold.
#include "VekUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The expected split of one URL; as the cases pair them, scheme is 2 for http, 3 for https and -1
// for unknown.
struct Parts {
    int scheme;
    std::string schemeName, host;
    unsigned short port;
    std::string user, password, path, extra;
};

struct UrlCase {
    const char* name;
    std::string url;
    bool parses;
    // Refused cases pass {}, because these fields are never read.
    Parts parts;  // checked when the URL parses
};

std::string repeat(size_t n, char c = 'a') { return std::string(n, c); }

std::vector<UrlCase> urlCases() {
    // Each is 2048 characters including its leading '/' or '?'; the TooLong cases add one byte to
    // make 2049.
    const std::string pathMax = "/" + repeat(2047), extraMax = "?" + repeat(2047);
    // The limits tested are a 32-character scheme, a 256-character host, 128 characters each for
    // user and password, and 2048 each for path and extra. An unknown scheme gets port 0 and an
    // empty port gets the default. The user ends at the first ':', so "u:p:w" yields the password
    // "p:w". Extra begins at the first '?' or '#', so "#f?g" stays whole.
    return {
        {"PlainHttp",
         "http://example.org/a/b?x=1&y=2",
         true,
         {2, "http", "example.org", 80, "", "", "/a/b", "?x=1&y=2"}},
        {"HttpsDefaultPort", "https://h", true, {3, "https", "h", 443, "", "", "", ""}},
        {"SchemeInAnyCase", "HtTpS://h:8443/p", true, {3, "HtTpS", "h", 8443, "", "", "/p", ""}},
        {"UnknownScheme", "ftp://h/p", true, {-1, "ftp", "h", 0, "", "", "/p", ""}},
        {"HttpxIsUnknown", "httpx://h/", true, {-1, "httpx", "h", 0, "", "", "/", ""}},
        {"PortZero", "http://h:0/", true, {2, "http", "h", 0, "", "", "/", ""}},
        {"PortMax", "http://h:65535", true, {2, "http", "h", 65535, "", "", "", ""}},
        {"PortAboveMax", "http://h:65536/", false, {}},
        {"PortLongDigits", "http://h:99999999999999999999999/", false, {}},
        {"PortNotDecimal", "http://h:8a/", false, {}},
        {"PortNegative", "http://h:-1/", false, {}},
        {"PortEmptyIsDefault", "https://h:/p", true, {3, "https", "h", 443, "", "", "/p", ""}},
        {"UserAndPassword", "http://u:p:w@h:81/x", true, {2, "http", "h", 81, "u", "p:w", "/x", ""}},
        {"UserOnly", "http://u@h", true, {2, "http", "h", 80, "u", "", "", ""}},
        {"QueryWithoutPath", "http://h?q=/x", true, {2, "http", "h", 80, "", "", "", "?q=/x"}},
        {"FragmentWithoutPath", "http://h#f?g", true, {2, "http", "h", 80, "", "", "", "#f?g"}},
        {"FragmentAfterPath", "http://h/p#f", true, {2, "http", "h", 80, "", "", "/p", "#f"}},
        {"HostCharacters", "http://a-b_c.D9/", true, {2, "http", "a-b_c.D9", 80, "", "", "/", ""}},
        {"HostWithPercent", "http://a%20b/", false, {}},
        {"HostWithBracket", "http://[::1]/", false, {}},
        {"NoSchemeSeparator", "http:/h/", false, {}},
        {"EmptyScheme", "://h/", false, {}},
        {"Blank", "http://h/a b", false, {}},
        {"CarriageReturn", "http://h/a\r", false, {}},
        {"LineFeedInHost", "http://h\n/", false, {}},
        {"Tab", "http://h/\t", false, {}},
        {"Delete", "http://h/\x7f", false, {}},
        {"NonAscii", "http://h/caf\xc3\xa9", false, {}},
        {"SchemeMax", repeat(32, 'x') + "://h", true, {-1, repeat(32, 'x'), "h", 0, "", "", "", ""}},
        {"SchemeTooLong", repeat(33, 'x') + "://h", false, {}},
        {"HostMax", "http://" + repeat(256), true, {2, "http", repeat(256), 80, "", "", "", ""}},
        {"HostTooLong", "http://" + repeat(257), false, {}},
        {"UserMax", "http://" + repeat(128) + "@h", true, {2, "http", "h", 80, repeat(128), "", "", ""}},
        {"UserTooLong", "http://" + repeat(129) + "@h", false, {}},
        {"PasswordMax", "http://u:" + repeat(128) + "@h", true, {2, "http", "h", 80, "u", repeat(128), "", ""}},
        {"PasswordTooLong", "http://u:" + repeat(129) + "@h", false, {}},
        {"PathMax", "http://h" + pathMax, true, {2, "http", "h", 80, "", "", pathMax, ""}},
        {"PathTooLong", "http://h" + pathMax + "a", false, {}},
        {"ExtraMax", "http://h" + extraMax, true, {2, "http", "h", 80, "", "", "", extraMax}},
        {"ExtraTooLong", "http://h" + extraMax + "a", false, {}},
    };
}

class UrlSplit : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplit, GivesTheParts) {
    const UrlCase& c = GetParam();
    CUrl url;
    // https is set first, so a refused URL must visibly reset the scheme to unknown, which the
    // branch below checks.
    url.SetScheme(kUrlSchemeHttps);
    // ASSERT ends the case on a wrong verdict, so parts are compared only where both sides agree
    // the URL parses.
    ASSERT_EQ(url.CrackUrl(c.url.c_str()), c.parses);
    if (!c.parses) {
        // A refused URL leaves nothing of an earlier one behind.
        EXPECT_EQ(url.GetScheme(), kUrlSchemeUnknown);
        EXPECT_STREQ(url.GetHostName(), "");
        return;
    }
    EXPECT_EQ(url.GetScheme(), c.parts.scheme);
    // The name keeps the case written in the URL, such as "HtTpS", while the scheme code is still
    // https.
    EXPECT_EQ(url.GetSchemeName(), c.parts.schemeName);
    EXPECT_EQ(url.GetHostName(), c.parts.host);
    EXPECT_EQ(url.GetPortNumber(), c.parts.port);
    EXPECT_EQ(url.GetUserName(), c.parts.user);
    EXPECT_EQ(url.GetPassword(), c.parts.password);
    EXPECT_EQ(url.GetUrlPath(), c.parts.path);
    EXPECT_EQ(url.GetExtraInfo(), c.parts.extra);
}

// urlCases() is built once when the suite is registered; each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, UrlSplit, ::testing::ValuesIn(urlCases()),
                         [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST(Url, SetSchemeGivesNameAndDefaultPort) {
    CUrl url;
    EXPECT_EQ(url.GetScheme(), kUrlSchemeUnknown);
    // SetScheme fills in both the name and the default port: 80 here and 443 after the switch to
    // https.
    ASSERT_TRUE(url.SetScheme(kUrlSchemeHttp));
    EXPECT_STREQ(url.GetSchemeName(), "http");
    EXPECT_EQ(url.GetPortNumber(), 80);
    ASSERT_TRUE(url.SetScheme(kUrlSchemeHttps));
    EXPECT_EQ(url.GetPortNumber(), 443);
    // The unknown scheme cannot be set, and a null URL is refused rather than split.
    EXPECT_FALSE(url.SetScheme(kUrlSchemeUnknown));
    EXPECT_FALSE(url.CrackUrl(nullptr));
}

}  // namespace
