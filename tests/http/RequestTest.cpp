// The request message byte for byte, the case-blind search and the header lookup, with
// the quirks callers rely on.
#include "HttpTransfer.h"
#include "TlsFixture.h"
#include "VekErrorCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The agent line BuildRequest adds unless m_StrAgent is replaced.
const std::string kAgentLine = "User-Agent: Tavo University Http Client/Windows PC\r\n";

// Builds the request text without a socket, by setting the URL and calling BuildRequest directly.
class RequestBuilder : public CHttpClient {
public:
    RequestBuilder() : CHttpClient(FALSE, "\r\n", FALSE) {}
    DWORD build(const char* url, const char* method, const char* type, const char* headers, const char* body,
                std::string* out, const char* agent = nullptr) {
        // 1 stands for a refused URL, so the table's ASSERT against 0 fails on it.
        if (!SetDefaultUrl(url)) return 1;
        // The agent is replaced only when one is given; otherwise the default line stays.
        if (agent) m_StrAgent = agent;
        CSmartBuffer buffer;
        const DWORD result = BuildRequest(method, type, headers, body, buffer);
        out->assign(reinterpret_cast<char*>(buffer.GetBytes()), buffer.GetSize());
        return result;
    }
};

// A URL with what BuildRequest gets, and the exact bytes it must produce.
struct BuildCase {
    const char* name;
    const char* url;
    const char* method;
    const char* type;
    const char* headers;
    const char* body;
    const char* agent;
    std::string expected;
};

// In the table, the port defaults to 80 or 443 and 0 becomes 80; caller headers come first and get
// CR LF added unless they already end in LF; a caller "Host: " in any case, with its blank,
// removes the built Host line, and a caller Connection header removes "Connection: close";
// Content-Length and Content-Type come before the caller's headers, and a fragment stays in the
// path.
const BuildCase kBuildCases[] = {
    {"GetWithPathAndQuery", "http://example.org/a/b?x=1&y=2", "GET", nullptr, nullptr, nullptr, nullptr,
     "GET /a/b?x=1&y=2 HTTP/1.1\r\nAccept: */*\r\nHost: example.org:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"NoPathSendsSlash", "http://h", "GET", nullptr, nullptr, nullptr, nullptr,
     "GET / HTTP/1.1\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"FragmentKept", "http://h#frag", "GET", nullptr, nullptr, nullptr, nullptr,
     "GET /#frag HTTP/1.1\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"HttpsPort", "https://h/x", "GET", nullptr, nullptr, nullptr, nullptr,
     "GET /x HTTP/1.1\r\nAccept: */*\r\nHost: h:443\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"PortZeroBecomes80", "http://h:0/", "GET", nullptr, nullptr, nullptr, nullptr,
     "GET / HTTP/1.1\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"HeadersGetLineEnd", "http://h:81/", "GET", nullptr, "X-A: 1", nullptr, nullptr,
     "GET / HTTP/1.1\r\nX-A: 1\r\nAccept: */*\r\nHost: h:81\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"HeadersEndingInCrLf", "http://h/", "GET", nullptr, "X-A: 1\r\n", nullptr, nullptr,
     "GET / HTTP/1.1\r\nX-A: 1\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"HeadersEndingInLf", "http://h/", "GET", nullptr, "X-A: 1\n", nullptr, nullptr,
     "GET / HTTP/1.1\r\nX-A: 1\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"HeadersWithCrBeforeLast", "http://h/", "GET", nullptr, "X-A: 1\rZ", nullptr, nullptr,
     "GET / HTTP/1.1\r\nX-A: 1\rZAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"CallerHostInAnyCase", "http://h/", "GET", nullptr, "hOsT: other", nullptr, nullptr,
     "GET / HTTP/1.1\r\nhOsT: other\r\nAccept: */*\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"HostWithoutBlankIsNotTheCallers", "http://h/", "GET", nullptr, "Host:other", nullptr, nullptr,
     "GET / HTTP/1.1\r\nHost:other\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "Connection: close\r\n\r\n"},
    {"CallerConnectionInAnyCase", "http://h/", "GET", nullptr, "connection: keep-alive\r\n", nullptr, nullptr,
     "GET / HTTP/1.1\r\nconnection: keep-alive\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine + "\r\n"},
    {"PostWithTypeAndBody", "http://h/p", "POST", "text/plain", nullptr, "a=1&b=2", nullptr,
     "POST /p HTTP/1.1\r\nContent-Length: 7\r\nContent-Type: text/plain\r\nAccept: */*\r\nHost: h:80\r\n" + kAgentLine +
         "Connection: close\r\n\r\na=1&b=2"},
    {"OwnAgent", "http://h/", "GET", nullptr, nullptr, nullptr, "probe/1",
     "GET / HTTP/1.1\r\nAccept: */*\r\nHost: h:80\r\nUser-Agent: probe/1\r\nConnection: close\r\n\r\n"},
};

class BuildRequestBytes : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildRequestBytes, AreExact) {
    const BuildCase& c = GetParam();
    RequestBuilder client;
    std::string request;
    // ASSERT, so a refused URL stops the case before the bytes are compared.
    ASSERT_EQ(client.build(c.url, c.method, c.type, c.headers, c.body, &request, c.agent), 0UL);
    EXPECT_EQ(request, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildRequestBytes, ::testing::ValuesIn(kBuildCases),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return info.param.name; });

TEST(BuildRequest, NeedsAMethod) {
    RequestBuilder client;
    std::string request;
    // A NULL or an empty method is refused, and nothing is written to the buffer.
    EXPECT_EQ(client.build("http://h/", nullptr, nullptr, nullptr, nullptr, &request), VekError::kHttpBadRequest);
    EXPECT_EQ(client.build("http://h/", "", nullptr, nullptr, nullptr, &request), VekError::kHttpBadRequest);
    EXPECT_EQ(request, "");
}

TEST(SetDefaultUrl, RefusesWhatCannotBeRequested) {
    RequestBuilder client;
    // Refused: other schemes, an empty host, CR LF in the path and a port above 65535.
    for (const char* url : {"ftp://h/", "httpx://h/", "http:///path", "http://h/a\r\nX: 1", "http://h:65536/"})
        EXPECT_FALSE(client.SetDefaultUrl(url)) << url;
    // The scheme is matched without regard to case.
    EXPECT_TRUE(client.SetDefaultUrl("HTTP://h/"));
}

// length bounds the search in haystack; a match that ends past it does not count.
struct SearchCase {
    const char* name;
    const char* haystack;
    int length;
    const char* needle;
    int expected;  // offset of the match, -1 for NULL
};

// Only letters fold, so "@" and "`", and "[" and "{", never match each other even though they
// differ by the same amount as a pair of letters. An empty or NULL needle matches at 0, unless the
// haystack is empty or length is 0, and the search stops at a zero byte even within length. For
// example, "ENCODING" in "xxTransfer-Encoding" is found at 11.
const SearchCase kSearchCases[] = {
    {"OppositeCase", "Content-LENGTH: 5", 17, "content-length", 0},
    {"LaterPlace", "xxTransfer-Encoding", 19, "ENCODING", 11},
    {"MatchEndingBeyondLength", "abcdef", 5, "ef", -1},
    {"MatchEndingAtLength", "abcdef", 6, "ef", 4},
    {"EmptyNeedle", "abc", 3, "", 0},
    {"NullNeedle", "abc", 3, nullptr, 0},
    {"NullHaystack", nullptr, 3, "a", -1},
    {"EmptyHaystack", "", 3, "", -1},
    {"ZeroLength", "abc", 0, "", -1},
    {"AtSignIsNotBacktick", "x@y", 3, "`", -1},
    {"BacktickIsNotAtSign", "x`y", 3, "@", -1},
    {"BracketIsNotBrace", "x[y", 3, "{", -1},
    {"StopsAtZeroByte", "ab\0cd", 5, "cd", -1},
    {"CrLfCrLf", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 29, "\r\n\r\n", 21},
};

class CaseBlindSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(CaseBlindSearch, FindsTheFirstPlace) {
    const SearchCase& c = GetParam();
    const char* found = vek_strstri(c.haystack, c.length, c.needle);
    // The returned pointer becomes an offset, and NULL becomes -1, to compare with the table.
    EXPECT_EQ(found ? static_cast<int>(found - c.haystack) : -1, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseBlindSearch, ::testing::ValuesIn(kSearchCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

struct HeaderCase {
    const char* name;
    const char* headers;
    const char* lookup;
    const char* expected;
};

// In the table, the value follows the name after a colon and blanks, up to the next CR LF, with
// trailing blanks kept. A line whose value is empty, or which has the name alone, is passed over
// for a later match in any case. A name found inside a longer one returns the rest of that line,
// and a value with no line end after it gives "".
const HeaderCase kHeaderCases[] = {
    {"BlanksBeforeValue", "HTTP/1.1 200 OK\r\nContent-Length:    42\r\n\r\n", "Content-Length", "42"},
    {"EmptyLineThenLaterLowerCase", "HTTP/1.1 200 OK\r\nContent-Length:\r\ncontent-length: 7\r\n\r\n", "Content-Length",
     "7"},
    {"NameAloneOnItsLine", "HTTP/1.1 200 OK\r\nContent-Length\r\nContent-Length: 8\r\n\r\n", "Content-Length", "8"},
    {"Absent", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "Content-Length", ""},
    {"NameInsideALongerName", "HTTP/1.1 200 OK\r\nX-Content-Length-Hint: 9\r\n\r\n", "Content-Length", "-Hint: 9"},
    {"TrailingBlanksKept", "HTTP/1.1 200 OK\r\nA: v  \r\n\r\n", "A", "v  "},
    {"NoLineEndAfterValue", "HTTP/1.1 200 OK\r\nA: v", "A", ""},
    {"NameAtTheEnd", "HTTP/1.1 200 OK\r\nA:\r\n", "A:", ""},
    {"ListValue", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "transfer-encoding", "gzip, chunked"},
    {"AtSignIsNotBacktick", "HTTP/1.1 200 OK\r\nX`Y: 1\r\n\r\n", "X@Y", ""},
    {"EmptyText", "", "A", ""},
};

class HeaderLookup : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLookup, GivesTheValue) {
    const HeaderCase& c = GetParam();
    CHttpHeaders headers;
    // The raw block is assigned directly, with no reading involved.
    headers.m_HeaderInfo = c.headers;
    // An absent header gives an empty string, so STREQ can compare every case.
    EXPECT_STREQ(headers.GetHeaderValue(c.lookup).GetString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderLookup, ::testing::ValuesIn(kHeaderCases),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

}  // namespace
