// Files planted in a store: a link at trace.log or state.lock is never followed, a
// FIFO at state or token.ini never blocks a signer, and a store root or device
// directory that group or others may write (where anyone could plant them) is refused.
// Blocking cases run in a child with a deadline, so a regression fails instead of hanging.
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace sktest;

namespace {

using namespace VekError;

// Fixture for planting files in the store and checking that signers, listings and the softkey tool
// refuse them.
class PlantedFiles : public StoreTest {
protected:
    std::string tokA(const std::string& file) const { return root_ + "/tokA/" + file; }
    // Logs in with kPinA on tokA's rsa certificate, taking its serial from certFacts.
    ULONG login(IVEKDeviceManager* dm) {
        const std::string serial = certFacts(root_, "tokA", "rsa").serialHex;
        return dm->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial.c_str(), VEK_PIN_CODE_TYPE_USER, kPinA,
                                            nullptr, nullptr);
    }
    // Names of the devices whose certificates a listing shows.
    std::set<std::string> listedDevices(IVEKDeviceManager* dm) {
        std::set<std::string> devices;
        // Takes the first four characters of each unique ID as the device name, which fits tokA
        // and tokB.
        for (const auto& cert : list(dm, {})) devices.insert(narrow(cert.VEKCertUniqueID).substr(0, 4));
        return devices;
    }
    // Runs the softkey tool against this store and returns its exit code and output.
    vektest::ProcessResult tool(const std::vector<std::string>& args) {
        return vektest::SoftKeyTool(root_).attempt(args);
    }
    vektest::ProcessResult generateOnA() {
        return tool({"generate", "tokA", "fresh", "--pin", kPinA, "--alg", "sm2", "--subject", "CN=Fresh"});
    }
};

// A symbolic link to an existing file, a symbolic link to a path that does not exist, and a hard
// link to an existing file.
enum class Plant { kLinkToFile, kDanglingLink, kHardLink };

TEST_F(PlantedFiles, TraceLogLinksAreNotFollowed) {
    const std::string victim = dir_.file("victim");
    const std::string absent = dir_.file("absent");
    // For each kind of link the listing must still show both devices, the victim keep its text and
    // the absent path stay uncreated.
    for (const Plant plant : {Plant::kLinkToFile, Plant::kDanglingLink, Plant::kHardLink}) {
        SCOPED_TRACE(static_cast<int>(plant));
        vektest::writeFile(victim, "victim");
        // link and symlink fail when the name exists, so the old trace.log goes first.
        unlink((root_ + "/trace.log").c_str());
        const int planted =
            plant == Plant::kHardLink
                ? link(victim.c_str(), (root_ + "/trace.log").c_str())
                : symlink((plant == Plant::kDanglingLink ? absent : victim).c_str(), (root_ + "/trace.log").c_str());
        ASSERT_EQ(planted, 0);
        EXPECT_EQ(listedDevices(manager()), (std::set<std::string>{"tokA", "tokB"})) << "the listing goes on";
        EXPECT_EQ(vektest::readFile(victim), "victim");
        EXPECT_FALSE(vektest::fileExists(absent));
    }
}

TEST_F(PlantedFiles, DanglingStateLockLinkCreatesNothing) {
    const std::string target = dir_.file("created-by-lock");
    // ENOENT is accepted for a store that had no lock file yet.
    ASSERT_EQ(unlink(tokA("state.lock").c_str()) == 0 || errno == ENOENT, true);
    ASSERT_EQ(symlink(target.c_str(), tokA("state.lock").c_str()), 0);
    // The login is refused rather than the link followed and its target created.
    EXPECT_EQ(login(manager()), kFileReadFailed);
    const auto generated = generateOnA();
    EXPECT_EQ(generated.exitCode, 1) << generated.output;
    EXPECT_FALSE(vektest::fileExists(target));
    EXPECT_FALSE(vektest::fileExists(tokA("fresh.crt")));
}

TEST_F(PlantedFiles, FifoAtStateOrTokenIniNeverBlocks) {
    for (const char* file : {"state", "token.ini"}) {
        SCOPED_TRACE(file);
        const std::string path = tokA(file);
        const std::string saved = vektest::readFile(path);
        ASSERT_EQ(unlink(path.c_str()), 0);
        // Opening a FIFO for reading blocks until a writer appears, so a signer that opens it
        // plainly hangs.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        const bool stateFifo = std::string(file) == "state";
        const auto child = vektest::runInChild(
            [&] {
                IVEKDeviceManager* dm = manager();
                // A FIFO at state must fail the login; one at token.ini must drop tokA from the
                // listing and leave tokB.
                const bool refused =
                    stateFifo ? login(dm) == kFileReadFailed : listedDevices(dm) == std::set<std::string>{"tokB"};
                return refused ? 0 : 1;
            },
            std::chrono::seconds(10));
        EXPECT_FALSE(child.timedOut) << "a signer blocked on the FIFO";
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // The tool gets the same 10 second deadline and must exit 1.
        const auto generated = vektest::runProcess({vektest::builtFile("softkey"), "--dir", root_, "generate", "tokA",
                                                    "fresh", "--pin", kPinA, "--alg", "sm2", "--subject", "CN=F"},
                                                   {}, std::chrono::seconds(10));
        EXPECT_FALSE(generated.timedOut);
        EXPECT_EQ(generated.exitCode, 1) << generated.output;
        // The original file is put back, so the next file of the loop starts from a whole store.
        ASSERT_EQ(unlink(path.c_str()), 0);
        vektest::writeFile(path, saved);
    }
}

struct WritableCase {
    const char* name;
    // An empty string selects the store root itself.
    const char* dir;  // relative to the store root
    mode_t mode;
    const char* message;
};

// Lets gtest print a case by its name.
void PrintTo(const WritableCase& c, std::ostream* out) { *out << c.name; }

class WritableDirectories : public PlantedFiles, public ::testing::WithParamInterface<WritableCase> {};

TEST_P(WritableDirectories, AreRefusedWithAClearError) {
    const WritableCase& c = GetParam();
    const std::string dir = c.dir[0] ? root_ + "/" + c.dir : root_;
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    const auto generated = generateOnA();
    EXPECT_EQ(generated.exitCode, 1) << generated.output;
    // The error names the kind of directory and its full path.
    EXPECT_NE(generated.output.find(std::string(c.message) + " " + dir + " is writable by group or others"),
              std::string::npos)
        << generated.output;
    EXPECT_FALSE(vektest::fileExists(tokA("fresh.crt")));

    IVEKDeviceManager* dm = manager();
    CertList certs;
    // A writable device directory hides only that device; a writable store root fails the whole
    // listing with kFileReadFailed and no certificates.
    if (c.dir[0]) {
        EXPECT_EQ(listedDevices(dm), (std::set<std::string>{"tokB"})) << "the other device stays";
    } else {
        EXPECT_EQ(dm->GetCertList(nullptr, &certs), kFileReadFailed);
        EXPECT_EQ(certs.GetCount(), 0);
    }
    // With mode 0700 back, the same manager lists both devices again.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(listedDevices(dm), (std::set<std::string>{"tokA", "tokB"}));
}

// 0777 and 0770 let others or the group write the root; 0703 and 0720 do the same for tokA.
const WritableCase kWritable[] = {
    {"RootWritableByOthers", "", 0777, "the store root"},
    {"RootWritableByGroup", "", 0770, "the store root"},
    {"DeviceWritableByOthers", "tokA", 0703, "the device directory"},
    {"DeviceWritableByGroup", "tokA", 0720, "the device directory"},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Store, WritableDirectories, ::testing::ValuesIn(kWritable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
