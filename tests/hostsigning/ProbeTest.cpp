// dispatch_probe: its framing of replies, and one signing session in a process linked
// as the host is, with the real toolkit.
#include "PortalFixture.h"
#include "ProbeSession.h"
#include "SignatureCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace portaltest {
namespace {

// This is the styled JSON reply of getversion. It is 28 bytes long, which is the count the LEN 28
// frames below carry.
const std::string kVersionReply = "{\n   \"value\" : \"3.0.1.48\"\n}\n";

class DispatchProbe : public ::testing::Test {
protected:
    std::vector<std::string> env() const {
        // The log and its settings file both point into the temp directory; the settings file is
        // not created here.
        return {"VEK_LOG_FILE=" + dir_.file("QXLog.txt"), "VEK_LOG_INI=" + dir_.file("absent.ini")};
    }
    vektest::TempDir dir_;
};

TEST_F(DispatchProbe, OneFramePerLineAndNothingForABodyWithoutColon) {
    const std::vector<std::string> bodies = {"getversion:", "no colon", "GetClientVersion:{}", "", "nosuchcommand:{}"};
    // Bodies without a colon, the empty line included, still get a frame, with LEN 0. An unknown
    // command gets an empty value of 20 bytes.
    const std::string expected = "LEN 28\n" + kVersionReply + "\nLEN 0\n\nLEN 28\n" + kVersionReply +
                                 "\nLEN 0\n\nLEN 20\n{\n   \"value\" : \"\"\n}\n\n";

    const ProbeOutcome toFile = runProbe(bodies, env(), dir_);
    EXPECT_EQ(toFile.process.exitCode, 0) << toFile.process.output;
    EXPECT_EQ(toFile.process.output, "");
    EXPECT_EQ(vektest::readFile(dir_.file("replies.txt")), expected);

    // This reruns the bodies file that runProbe wrote, now without --out, and standard output must
    // carry exactly the same frames.
    const vektest::ProcessResult toStdout = vektest::runProcess({vektest::builtFile("dispatch_probe")}, env(),
                                                                std::chrono::seconds(30), dir_.file("bodies.txt"));
    EXPECT_EQ(toStdout.exitCode, 0);
    EXPECT_EQ(toStdout.output, expected);
}

TEST_F(DispatchProbe, RefusesWrongArgumentsAndAnUnwritableOutput) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--out"}, {"--output", "x"}, {"x"}, {"--out", "a", "b"}}) {
        std::vector<std::string> argv = {vektest::builtFile("dispatch_probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        const vektest::ProcessResult result = vektest::runProcess(argv, env(), std::chrono::seconds(10));
        // Any argument list other than exactly --out FILE is a usage error with status 2 and the
        // usage text.
        EXPECT_EQ(result.exitCode, 2) << args[0];
        EXPECT_NE(result.output.find("usage: dispatch_probe"), std::string::npos);
    }
    const vektest::ProcessResult result =
        vektest::runProcess({vektest::builtFile("dispatch_probe"), "--out", dir_.file("missing/replies.txt")}, env(),
                            std::chrono::seconds(10));
    // An output path inside a directory that does not exist cannot be opened, which gives status
    // 1.
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(DispatchProbe, SignsInAProcessOfItsOwn) {
    const PortalDevices devices;
    devices.answerDialogWith(devices.b());
    const std::string text = "probe text";
    Json::Value signing;
    signing["strValue"] = text;
    // Five bodies run in one process: initialize with the software key, sign, read the signing
    // certificate, finalize, and read it again. After finalize the certificate reads as empty.
    const ProbeOutcome run = runProbe({body("initialize", softKeyInitialize()), body("p1signstring", signing),
                                       body("getsigncert"), body("finalize"), body("getsigncert")},
                                      env(), dir_);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output;
    ASSERT_TRUE(run.framed);
    ASSERT_EQ(run.replies.size(), 5u);
    // initialize answers 1 here, while finalize answers 0.
    EXPECT_EQ(replyValue(run.replies[0]), 1);
    const std::string signature = replyValue(run.replies[1]).asString();
    const std::string cert = replyValue(run.replies[2]).asString();
    EXPECT_EQ(vektest::describeCert(cert).serialHex, devices.b().serial);
    EXPECT_TRUE(vektest::verifyP1(cert, vektest::bytesOf(text), vektest::fromBase64(signature), "SHA256"));
    EXPECT_EQ(replyValue(run.replies[3]), 0);
    EXPECT_EQ(replyValue(run.replies[4]), "");
}

}  // namespace
}  // namespace portaltest
