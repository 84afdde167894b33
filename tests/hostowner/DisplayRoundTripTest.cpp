// What DisplayRecorder, run by a user, writes is what the host reads for that user.
#include "DisplayFile.h"
#include "PrivateTmp.h"
#include "RunAsUser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

TEST(DisplayRoundTrip, TheHostReadsWhatTheRecorderWrote) {
    VEK_REQUIRE_PRIVATE_TMP();
    const std::string recorder = vektest::runnableCopy("DisplayRecorder");
    struct Run {
        uid_t uid;
        const char* display;
        const char* read;  // what the host makes of it
    };
    const Run runs[] = {
        {65534, ":0", ":0"},         {65534, ":1.0", ":1.0"},         {1, ":12", ":12"},
        {1, ":12345.1", ":12345.1"}, {65534, "evil.example:0", ":0"}, {1, ":7", ":7"},
    };
    for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
        umask(mask);
        for (const auto& run : runs) {
            SCOPED_TRACE(std::to_string(run.uid) + " " + run.display + " umask " + std::to_string(mask));
            const auto result = vektest::runAsUser(run.uid, {std::string("DISPLAY=") + run.display}, recorder);
            ASSERT_EQ(0, result.exitCode) << result.output;
            EXPECT_EQ(run.read, DisplayForUser(run.uid));
        }
    }
}

}  // namespace
