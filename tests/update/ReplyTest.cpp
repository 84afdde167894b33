// The update service's reply: which replies lead to a download, which are refused with
// "download info is Error ...", and replies too long for the reply buffer.
#include "UpdateBench.h"

#include <gtest/gtest.h>

namespace {

using updatetest::UpdateBench;

// Only the reply is routed, not x.deb, so a download ends in the md5 error logged below.
constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";

// Downloads requests the package. NoUpdate reads isUpgrade as false. Refused means the reply
// failed validation. Dropped means the reply was never taken and is logged as empty.
enum class Outcome { Downloads, NoUpdate, Refused, Dropped };

struct ReplyCase {
    const char* name;
    std::string reply;
    Outcome outcome;
};

// isUpgrade is spliced in as raw JSON, so "\"false\"" becomes a string and "false" a boolean.
std::string replyWith(const std::string& isUpgrade, const std::string& packageName = "x.deb") {
    return "{\"packageName\":\"" + packageName + "\",\"md5\":\"" + kMd5 + "\",\"isUpgrade\":" + isUpgrade + "}";
}

// A reply of exactly `size` bytes that downloads.
std::string replyOfSize(size_t size) {
    // The head ends inside an open "p" string, which is padded with 'p' and closed by the two-byte
    // "\"}".
    const std::string head =
        "{\"packageName\":\"x.deb\",\"md5\":\"" + std::string(kMd5) + "\",\"isUpgrade\":1,\"p\":\"";
    return head + std::string(size - head.size() - 2, 'p') + "\"}";
}

// Only false and "false" mean no update. Other strings and numbers, including "no", "" and 0,
// download, while null or an object is refused. A 499-byte reply is taken and a 500-byte one is
// dropped.
const ReplyCase kReplyCases[] = {
    {"UpgradeFalseText", replyWith("\"false\""), Outcome::NoUpdate},
    {"UpgradeFalse", replyWith("false"), Outcome::NoUpdate},
    {"UpgradeNo", replyWith("\"no\""), Outcome::Downloads},
    {"UpgradeEmpty", replyWith("\"\""), Outcome::Downloads},
    {"UpgradeZero", replyWith("0"), Outcome::Downloads},
    {"UpgradeTrue", replyWith("true"), Outcome::Downloads},
    {"UpgradeNull", replyWith("null"), Outcome::Refused},
    {"UpgradeObject", replyWith("{}"), Outcome::Refused},
    {"MissingMd5", "{\"packageName\":\"x.deb\",\"isUpgrade\":\"true\"}", Outcome::Refused},
    {"Md5NotText", "{\"packageName\":\"x.deb\",\"md5\":5,\"isUpgrade\":\"true\"}", Outcome::Refused},
    {"NotJson", "no update today", Outcome::Refused},
    {"CutObject", replyWith("true").substr(0, 40), Outcome::Refused},
    {"PackagePath", replyWith("true", "../x.deb"), Outcome::Refused},
    {"PackageWithBlank", replyWith("true", "a b.deb"), Outcome::Refused},
    {"PackageNotDeb", replyWith("true", "x.tar"), Outcome::Refused},
    {"PackageWithQuery", replyWith("true", "x.deb?y=1"), Outcome::Refused},
    {"Reply499Bytes", replyOfSize(499), Outcome::Downloads},
    {"Reply500Bytes", replyOfSize(500), Outcome::Dropped},
    {"EmptyReply", "", Outcome::Dropped},
};

class Reply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, DecidesTheDownload) {
    UpdateBench bench;
    bench.serveReply(GetParam().reply);
    bench.writePolicy(5);
    bench.runPasses(1);
    const std::vector<std::string>& lines = bench.lines();
    // Every outcome logs at least five lines, so indexing from the end stays in range.
    ASSERT_GE(lines.size(), 5u);
    // A download shows up as a GET for x.deb under the service path in what the server received.
    const bool downloaded = bench.received().find("GET /update/x.deb ") != std::string::npos;
    EXPECT_EQ(downloaded, GetParam().outcome == Outcome::Downloads) << bench.received();
    switch (GetParam().outcome) {
        case Outcome::Downloads:
            EXPECT_TRUE(bench.logged("request downdUrl [" + bench.downUrl() + "/x.deb] "));
            EXPECT_EQ(lines[lines.size() - 2], "md5 value is error , do not update");
            EXPECT_EQ(lines.back(), "update failed , next try in [10s]");
            break;
        case Outcome::NoUpdate:
            EXPECT_EQ(lines.back(), "do not need to update");
            EXPECT_EQ(lines[lines.size() - 2], std::string("packageName[x.deb]md5[") + kMd5 + "]isUpgrade[false]\n");
            break;
        case Outcome::Refused:
            EXPECT_EQ(lines.back(), "download info is Error ...");
            break;
        case Outcome::Dropped:
            EXPECT_EQ(lines.back(), "request down info result []");
            break;
    }
    // Every outcome leaves the pass count at 0 after the query, refused and dropped replies
    // included.
    EXPECT_EQ(bench.pass().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reply, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(ReplyLimit, LongerReplyStopsAtTheBufferWithTheLimitCode) {
    UpdateBench bench;
    bench.serveReply(replyOfSize(500));
    bench.writePolicy(5);
    bench.runPasses(1);
    // The transfer is stopped by its size limit, which its result names.
    EXPECT_TRUE(bench.logged("HttpUrlRequest [" + std::to_string(static_cast<int>(0x81000002UL)) + "][0]"));
}

TEST(ReplyLog, RemoteTextAndCredentialsNeverReachTheLogRaw) {
    UpdateBench bench;
    // The reply's text holds an escape sequence, printf directives and a tab, and ends with CRLF.
    bench.serveReply("{\"packageName\":\"x.deb\",\"md5\":\"\\u001b[31m%s%n\",\"isUpgrade\":\"a\\tb\"}\r\n");
    std::string url = bench.downUrl();
    // Inserts user:password credentials just after the scheme.
    url.insert(url.find("://") + 3, "updater:s3cret@");
    bench.writePolicyText("{\"downurl\":\"" + url + "\",\"cycletime\":5}");
    bench.runPasses(1);
    // The logged URL shows *** in place of the credentials and keeps the port, taken from after
    // the last colon.
    const std::string shownUrl = "http://***@127.0.0.1:" + url.substr(url.rfind(':') + 1);
    EXPECT_TRUE(bench.logged("[dolvclienthost update ...] URL: [" + shownUrl + "] CycleTime[5s]"));
    // Control bytes are logged as \x escapes, and the printf directives stay as literal text.
    EXPECT_TRUE(bench.logged("packageName[x.deb]md5[\\x1b[31m%s%n]isUpgrade[a\\x09b]\n"));
    for (const std::string& line : bench.lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    }
    // The credentials still reach the service.
    EXPECT_NE(bench.received().find("GET /update?"), std::string::npos);
}

}  // namespace
