// The reply kinds where the two calls disagree: a failed size query that still
// reported a length, and a reported length no buffer can be allocated for.
#include "DispatcherFixture.h"

#include "TestSupport.h"

#include <sys/resource.h>

#include <climits>
#include <fstream>
#include <string>

namespace vektest {
namespace {

constexpr int kFail = static_cast<int>(0xE0000061u);
constexpr int kBufferTooSmall = static_cast<int>(0xE0000004u);

using ReplyKinds = DispatcherTest;

// The size query's code wins over a text the fetch then delivered.
TEST_F(ReplyKinds, FailedQueryCodeReplacesTheFetchedText) {
    initialize();
    for (const char* getter : {"XQSA_GetSignCertType", "XQSA_GetCertList"}) {
        fake().script(getter).queryResult = kFail;
        fake().script(getter).reportedLength = 40;
    }
    EXPECT_EQ(portalValue("getsigncerttype:"), Json::Value(kFail));
    EXPECT_EQ(portalValue("getcertlist:"), Json::Value(kFail));
    EXPECT_EQ(fake().callsOf("XQSA_GetSignCertType").size(), 2u);
    EXPECT_EQ(fake().callsOf("XQSA_GetCertList").size(), 2u);
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

// A reported length of 2 GiB with the address space capped below it: the buffer cannot
// be had, which counts as a failed fetch with kBufferTooSmall (text-or-empty: "").
TEST_F(ReplyKinds, UnallocatableResultBufferIsAFailedFetch) {
    if (UnderSanitizer()) GTEST_SKIP() << "the sanitizers' allocators do not return NULL";
    initialize();
    for (const char* getter : {"XQSA_CallQueueGet", "XQSA_GetSignCert", "XQSA_GetCertList"})
        fake().script(getter).reportedLength = INT_MAX;

    const ProcessResult result = runInChild([] {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (512u << 20);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        if (portalValue("callqueueget:") != Json::Value(kBufferTooSmall)) return 1;
        if (portalValue("getsigncert:") != Json::Value("")) return 2;
        if (portalValue("getcertlist:") != Json::Value(kBufferTooSmall)) return 3;
        return 0;
    });
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace vektest
