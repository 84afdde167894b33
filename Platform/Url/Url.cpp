/*
 * Splits a URL into scheme, user, password, host, port, path and the rest, checking every byte and
 * part. CrackUrl writes the members only after every check has passed, so a failed parse leaves
 * the object as Clear made it. SetScheme accepts only http and https, and each of these brings its
 * default port.
 */
#include "VekUrl.h"

#include <strings.h>

#include <algorithm>

namespace {

constexpr unsigned long kMaxPort = 65535;

// Accepts printable ASCII other than space; a space, a control byte or a non-ASCII byte makes the
// whole URL fail.
bool isUrlByte(unsigned char c) { return c > 0x20 && c < 0x7F; }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "svn+ssh" passes; "1http" fails because the first character is not a letter.
bool isSchemeName(const std::string& name) {
    if (name.empty() || !isAsciiLetter(name[0])) return false;
    for (char c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool isHostName(const std::string& host) {
    for (char c : host)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// A decimal port; the loop stops as soon as the value leaves the port range, so long
// digit strings cannot wrap.
bool parsePort(const std::string& text, unsigned short* port) {
    unsigned long value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c)) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // "65536" fails on its fifth digit; a twenty-digit string stops at the same point.
        if (value > kMaxPort) return false;
    }
    *port = static_cast<unsigned short>(value);
    return true;
}

// Other valid scheme names still parse, with kUrlSchemeUnknown and port 0.
VekUrlScheme schemeOf(const std::string& name) {
    if (strcasecmp(name.c_str(), "http") == 0) return kUrlSchemeHttp;
    if (strcasecmp(name.c_str(), "https") == 0) return kUrlSchemeHttps;
    return kUrlSchemeUnknown;
}

unsigned short defaultPort(VekUrlScheme scheme) {
    switch (scheme) {
        case kUrlSchemeHttp:
            return 80;
        case kUrlSchemeHttps:
            return 443;
        default:
            return 0;
    }
}

}  // namespace

CUrl::CUrl() { Clear(); }

void CUrl::Clear() {
    m_scheme = kUrlSchemeUnknown;
    m_schemeName.clear();
    m_hostName.clear();
    m_port = 0;
    m_userName.clear();
    m_password.clear();
    m_urlPath.clear();
    m_extraInfo.clear();
}

bool CUrl::SetScheme(VekUrlScheme scheme) {
    if (scheme != kUrlSchemeHttp && scheme != kUrlSchemeHttps) return false;
    m_scheme = scheme;
    m_schemeName = scheme == kUrlSchemeHttp ? "http" : "https";
    // Overwrites any port that was set before with the scheme's default.
    m_port = defaultPort(scheme);
    return true;
}

bool CUrl::CrackUrl(const char* pszUrl) {
    // Clears first, so every early return leaves the object empty.
    Clear();
    if (!pszUrl) return false;
    const std::string url(pszUrl);
    for (unsigned char c : url)
        if (!isUrlByte(c)) return false;

    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return false;
    std::string scheme = url.substr(0, schemeEnd);
    if (scheme.size() > kMaxSchemeLength || !isSchemeName(scheme)) return false;

    const size_t authorityStart = schemeEnd + 3;
    const size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const size_t extraStart = std::min(url.find_first_of("?#", authorityEnd), url.size());
    std::string path = url.substr(authorityEnd, extraStart - authorityEnd);
    std::string extra = url.substr(extraStart);

    std::string user, password;
    // The last '@' ends the user information, so an earlier '@' stays in the user or password; the
    // password begins after the first ':'.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        authority.erase(0, at + 1);
        const size_t colon = userInfo.find(':');
        user = userInfo.substr(0, colon);
        if (colon != std::string::npos) password = userInfo.substr(colon + 1);
    }

    const VekUrlScheme number = schemeOf(scheme);
    unsigned short port = defaultPort(number);
    const size_t portColon = authority.find(':');
    std::string host = authority.substr(0, portColon);
    if (portColon != std::string::npos) {
        const std::string portText = authority.substr(portColon + 1);
        // "h:" keeps the default port; "h:80x" fails.
        if (!portText.empty() && !parsePort(portText, &port)) return false;
    }

    if (host.size() > kMaxHostNameLength || !isHostName(host)) return false;
    if (user.size() > kMaxUserNameLength || password.size() > kMaxPasswordLength) return false;
    if (path.size() > kMaxUrlPathLength || extra.size() > kMaxExtraInfoLength) return false;

    // All checks have passed, so the members are now written together.
    m_scheme = number;
    m_schemeName = std::move(scheme);
    m_hostName = std::move(host);
    m_port = port;
    m_userName = std::move(user);
    m_password = std::move(password);
    m_urlPath = std::move(path);
    m_extraInfo = std::move(extra);
    return true;
}
