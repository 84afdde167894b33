// CUrl: splits a URL "scheme://[user[:password]@]host[:port][path][?...|#...]" into its
// parts (our own, for the HTTP client). Every part has a maximum length; a byte that is
// blank, a control, DEL or not ASCII anywhere fails the parse, and a host holds only
// letters, digits, ".", "-" and "_". Scheme names compare in any case; a port left out
// (or empty) is the scheme's default. One object per thread.
#pragma once

#include <string>

enum VekUrlScheme : int {
    kUrlSchemeUnknown = -1,
    kUrlSchemeHttp = 2,
    kUrlSchemeHttps = 3,
};

class CUrl {
public:
    static constexpr size_t kMaxSchemeLength = 32;
    static constexpr size_t kMaxHostNameLength = 256;
    static constexpr size_t kMaxUserNameLength = 128;
    static constexpr size_t kMaxPasswordLength = 128;
    static constexpr size_t kMaxUrlPathLength = 2048;
    static constexpr size_t kMaxExtraInfoLength = 2048;

    CUrl();

    // Empties every part: no scheme (unknown), port 0.
    void Clear();
    // Sets the scheme and its name and default port (http: "http", 80; https: "https", 443).
    bool SetScheme(VekUrlScheme scheme);
    // Parses `pszUrl` into the parts; on failure returns false and the object is cleared.
    bool CrackUrl(const char* pszUrl);

    VekUrlScheme GetScheme() const { return m_scheme; }
    const char* GetSchemeName() const { return m_schemeName.c_str(); }
    const char* GetHostName() const { return m_hostName.c_str(); }
    unsigned short GetPortNumber() const { return m_port; }
    const char* GetUserName() const { return m_userName.c_str(); }
    const char* GetPassword() const { return m_password.c_str(); }
    const char* GetUrlPath() const { return m_urlPath.c_str(); }
    // The text from "?" or "#" on, that character included.
    const char* GetExtraInfo() const { return m_extraInfo.c_str(); }

    void SetUrlPath(const char* pszPath) { m_urlPath = pszPath ? pszPath : ""; }
    void SetPortNumber(unsigned short port) { m_port = port; }

private:
    VekUrlScheme m_scheme;
    std::string m_schemeName;
    std::string m_hostName;
    unsigned short m_port;
    std::string m_userName;
    std::string m_password;
    std::string m_urlPath;
    std::string m_extraInfo;
};
