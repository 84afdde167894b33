// From an announced package to dpkg: a good package reaches the installer once with the
// exact command; every failed check (digest, release key, signature, package fields, a
// failed download) stops before it with its line and puts the next try off; the download
// directory must be the daemon's own and keeps no download afterwards.
#include "PrivateTmp.h"
#include "UpdateBench.h"
#include "VekBuildConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

namespace {

using updatetest::builtPackage;
using updatetest::PackageFields;
using updatetest::releaseKey;
using updatetest::signatureOf;
using updatetest::UpdateBench;

// The exact argv the bench's installer must record: dpkg with both configuration options and the
// package's fixed name inside the bench's update directory.
std::vector<std::string> installCommand(const UpdateBench& bench) {
    return {"/usr/bin/dpkg", "--force-confdef", "--force-confold", "-i", bench.updateDir() + "/dolvclienthost.deb"};
}

// One pass must log exactly these lines in this order: policy, info request with its query, reply
// size and text, parsed fields, package download, signature download, digest, then dpkg's command
// and status.
TEST(PackageUpdate, GoodPackageIsInstalledOnceWithTheseLines) {
    UpdateBench bench;
    bench.serveGoodUpdate();
    bench.writePolicy(5);
    bench.runPasses(1);
    const std::string& package = builtPackage();
    const std::string& signature = bench.servedSignature();
    const std::string md5 = updatetest::md5Hex(package);
    const std::string url = bench.downUrl();
    const std::vector<std::string> expected = {
        "[dolvclienthost update ...] URL: [" + url + "] CycleTime[5s]",
        "request down info URL[" + url + "?operatingSystem=Kylin&cpuModel=amd64&version=" VEK_CLIENT_VERSION "]",
        "HttpUrlRequest",
        "HttpUrlRequest [0][" + std::to_string(updatetest::replyFor(package).size()) + "]",
        "request down info result [" + updatetest::replyFor(package) + "]",
        "packageName[" + std::string(UpdateBench::kPackageName) + "]md5[" + md5 + "]isUpgrade[true]\n",
        "request downdUrl [" + url + "/" + UpdateBench::kPackageName + "] ",
        "HttpUrlDown",
        "HttpUrlRequest [0][" + std::to_string(package.size()) + "]",
        "HttpUrlDown",
        "HttpUrlRequest [0][" + std::to_string(signature.size()) + "]",
        "download file md5 is [" + md5 + "]",
        "Begin to update ... [/usr/bin/dpkg --force-confdef --force-confold -i " + bench.updateDir() +
            "/dolvclienthost.deb]",
        "dpkg exit status [0]",
        "End to update ... ",
    };
    // The line after each HttpUrlDown reports a download's byte count: first the package's size,
    // then the signature's.
    EXPECT_EQ(bench.lines(), expected);
    ASSERT_EQ(bench.installs().size(), 1u);
    EXPECT_EQ(bench.installs()[0].argv, installCommand(bench));
    EXPECT_TRUE(bench.installs()[0].packageBytes == package);
    // After installing, the package and its signature are gone and only dpkg.log stays.
    EXPECT_EQ(bench.updateDirEntries(), std::vector<std::string>{"dpkg.log"});
    struct stat st;
    ASSERT_EQ(stat(bench.updateDir().c_str(), &st), 0);
    // Masking with 07777 keeps the set-id and sticky bits too, so the directory must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(PackageUpdate, DpkgFailureIsLoggedAndTheFilesStillGo) {
    UpdateBench bench;
    bench.installExitStatus = 2;
    bench.serveGoodUpdate();
    bench.writePolicy(5);
    bench.runPasses(1);
    // The bench's installer exits with 2; the last three lines are its status, the end marker and
    // the put-off next try, in that order.
    ASSERT_GE(bench.lines().size(), 3u);
    EXPECT_EQ(bench.lines()[bench.lines().size() - 3], "dpkg exit status [2]");
    EXPECT_EQ(bench.lines()[bench.lines().size() - 2], "End to update ... ");
    // Nothing was installed, so the URL is asked again only after twice the period.
    EXPECT_EQ(bench.lines().back(), "update failed , next try in [10s]");
    // The downloaded files are removed even though dpkg failed.
    EXPECT_EQ(bench.updateDirEntries(), std::vector<std::string>{"dpkg.log"});
}

// The reply announces the digest in upper case and "yes" as the upgrade flag; the package's
// architecture is "all"; the pass must still install once.
TEST(PackageUpdate, UpperCaseDigestAndArchitectureAllInstall) {
    UpdateBench bench;
    PackageFields fields;
    fields.architecture = "all";
    bench.serveGoodUpdate(fields);
    std::string md5 = updatetest::md5Hex(builtPackage(fields));
    for (char& c : md5) c = static_cast<char>(toupper(c));
    bench.serveReply("{\"packageName\":\"" + std::string(UpdateBench::kPackageName) + "\",\"md5\":\"" + md5 +
                     "\",\"isUpgrade\":\"yes\"}");
    bench.writePolicy(5);
    bench.runPasses(1);
    EXPECT_EQ(bench.installs().size(), 1u);
}

TEST(PackageUpdate, OverHttps) {
    UpdateBench bench(true);
    bench.serveGoodUpdate();
    bench.writePolicy(5);
    bench.runPasses(1);
    // Only the install and its bytes are checked here; the logged lines are printed if it fails.
    ASSERT_EQ(bench.installs().size(), 1u) << testing::PrintToString(bench.lines());
    EXPECT_TRUE(bench.installs()[0].packageBytes == builtPackage());
}

// Each case starts from the good update and spoils one thing with spoil; line is the second-last
// logged line the pass must end with.
struct CheckCase {
    const char* name;
    std::function<void(UpdateBench&)> spoil;
    std::string line;  // the line that says why; the URL's next try follows it
};

// Differs from the host's architecture in both cases: an arm64 host gets amd64 and any other host
// gets arm64.
std::string otherArchitecture() { return updatetest::hostArchitecture() == "arm64" ? "amd64" : "arm64"; }

void serveFields(UpdateBench& bench, const PackageFields& fields) { bench.serveGoodUpdate(fields); }

// An empty architecture in the fields is expected to show as the host's architecture in the logged
// line.
std::string notAnUpdate(const PackageFields& fields) {
    return "package is not an update , do not update [" + fields.package + "][" + fields.version + "][" +
           (fields.architecture.empty() ? updatetest::hostArchitecture() : fields.architecture) + "]";
}

// Sets only these three fields; the rest keep the PackageFields defaults.
PackageFields specWith(const char* package, const char* version, const std::string& architecture = "") {
    PackageFields fields;
    fields.package = package;
    fields.version = version;
    fields.architecture = architecture;
    return fields;
}

std::vector<CheckCase> checkCases() {
    const char* sigError = "signature is error , do not update";
    const char* md5Error = "md5 value is error , do not update";
    const char* noKey = "no update signing key , do not update";
    // Shared by the over-long signature and the over-large Content-Length; both expect the refusal
    // with zero bytes counted.
    const std::string overLimit = "download failed , do not update [over the size limit][0 bytes]";
    const std::string& package = builtPackage();
    return {
        {"NoSignature",
         [](UpdateBench& b) {
             // "Not Found" is 9 characters, so the 404's Content-Length matches its body exactly.
             b.serveRaw(std::string("/update/") + UpdateBench::kPackageName + ".sig",
                        vektest::simpleResponse("Content-Length: 9\r\n", "Not Found", "404 Not Found"));
         },
         sigError},
        {"SignedByAnotherKey",
         [](UpdateBench& b) { b.serveSignature(signatureOf(builtPackage(), updatetest::otherKey().key.get())); },
         sigError},
        {"SignatureOfAnotherFile",
         [](UpdateBench& b) {
             b.serveSignature(signatureOf(builtPackage(specWith(VEK_APP_ID, "3.0.1.50")), releaseKey().key.get()));
         },
         sigError},
        {"SignatureTooLong", [](UpdateBench& b) { b.serveSignature(std::string(5000, 's')); }, overLimit},
        {"OtherPackage", [](UpdateBench& b) { serveFields(b, specWith("org.other.app", "3.0.1.49")); },
         notAnUpdate(specWith("org.other.app", "3.0.1.49"))},
        {"OtherArchitecture",
         [](UpdateBench& b) { serveFields(b, specWith(VEK_APP_ID, "3.0.1.49", otherArchitecture())); },
         notAnUpdate(specWith(VEK_APP_ID, "3.0.1.49", otherArchitecture()))},
        {"SameVersion", [](UpdateBench& b) { serveFields(b, specWith(VEK_APP_ID, "3.0.1.48")); },
         notAnUpdate(specWith(VEK_APP_ID, "3.0.1.48"))},
        {"LowerVersion", [](UpdateBench& b) { serveFields(b, specWith(VEK_APP_ID, "3.0.0.99")); },
         notAnUpdate(specWith(VEK_APP_ID, "3.0.0.99"))},
        {"NotNewerThanTheInstalledVersion", [](UpdateBench& b) { b.setInstalledVersion("3.0.2.1"); },
         notAnUpdate(PackageFields())},
        {"DigestMismatch", [](UpdateBench& b) { b.serveReplyFor(builtPackage(specWith(VEK_APP_ID, "3.0.1.50"))); },
         md5Error},
        {"EmptyDigestOfAnEmptyPackage",
         [](UpdateBench& b) {
             // The reply announces an empty digest and the package itself is empty; the pass must
             // still refuse it as a digest error.
             b.serveReply(std::string("{\"packageName\":\"") + UpdateBench::kPackageName +
                          "\",\"md5\":\"\",\"isUpgrade\":\"true\"}");
             b.servePackage("");
         },
         md5Error},
        {"NoResponse",
         [](UpdateBench& b) {
             // An empty script sends no bytes at all, so the download ends early with 0 bytes.
             b.serveRaw(std::string("/update/") + UpdateBench::kPackageName, vektest::ResponseScript{});
         },
         "download failed , do not update [response ended early][0 bytes]"},
        {"BodyCutShort",
         [](UpdateBench& b) {
             const std::string& package = builtPackage();
             // The header announces the whole package but only half is sent; a 10000-byte package
             // would be reported as [5000 bytes].
             b.serveRaw(std::string("/update/") + UpdateBench::kPackageName,
                        vektest::simpleResponse("Content-Length: " + std::to_string(package.size()) + "\r\n",
                                                package.substr(0, package.size() / 2)));
         },
         "download failed , do not update [response ended early][" + std::to_string(package.size() / 2) + " bytes]"},
        {"BodyOverTheLimit",
         [](UpdateBench& b) {
             // 600000000 bytes is above the 64 MiB default limit, so the refusal comes from the
             // header with no body bytes counted.
             b.serveRaw(std::string("/update/") + UpdateBench::kPackageName,
                        vektest::simpleResponse("Content-Length: 600000000\r\n", builtPackage()));
         },
         overLimit},
        {"NoKeyFile", [](UpdateBench& b) { unlink(b.keyFile().c_str()); }, noKey},
        {"KeyGroupWritable", [](UpdateBench& b) { chmod(b.keyFile().c_str(), 0664); }, noKey},
        {"KeyOfAnotherUser", [](UpdateBench& b) { ASSERT_EQ(chown(b.keyFile().c_str(), 65534, 65534), 0); }, noKey},
        {"KeyThroughLink",
         [](UpdateBench& b) {
             const std::string target = b.directory() + "/real-key.pem";
             ASSERT_EQ(rename(b.keyFile().c_str(), target.c_str()), 0);
             // The key's content is unchanged and reached through a symbolic link at the key's
             // path, which must still be refused.
             ASSERT_EQ(symlink(target.c_str(), b.keyFile().c_str()), 0);
         },
         noKey},
        {"KeyRsa2048",
         [](UpdateBench& b) {
             vektest::CertProfile rsa;
             rsa.keyType = vektest::TestKeyType::Rsa2048;
             // A well-formed PEM public key of RSA 2048 type is refused the same way as a missing
             // key.
             vektest::writeFile(b.keyFile(), updatetest::publicKeyPem(vektest::makeSelfSigned(rsa).key.get()));
         },
         noKey},
        {"KeyNotPem", [](UpdateBench& b) { vektest::writeFile(b.keyFile(), "not a key\n"); }, noKey},
    };
}

class Check : public ::testing::TestWithParam<CheckCase> {};

// Second-last line gives the reason, last puts the next try off to twice the 5-second period;
// nothing installs, and since dpkg never ran not even dpkg.log is left.
TEST_P(Check, FailureStopsBeforeTheInstallerAndLeavesNoFile) {
    UpdateBench bench;
    bench.serveGoodUpdate();
    GetParam().spoil(bench);
    bench.writePolicy(5);
    bench.runPasses(1);
    const std::vector<std::string>& lines = bench.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], GetParam().line) << testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "update failed , next try in [10s]");
    EXPECT_TRUE(bench.installs().empty());
    EXPECT_TRUE(bench.updateDirEntries().empty()) << testing::PrintToString(bench.updateDirEntries());
}

INSTANTIATE_TEST_SUITE_P(Cases, Check, ::testing::ValuesIn(checkCases()),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// make prepares the update directory's path in an unsafe form before the pass; scratch is a place
// the link case can point to.
struct DirectoryCase {
    const char* name;
    std::function<void(const std::string& dir, const std::string& scratch)> make;
};

const DirectoryCase kDirectoryCases[] = {
    {"Link",
     [](const std::string& dir, const std::string& scratch) {
         mkdir(scratch.c_str(), 0700);
         // The target itself is a 0700 directory, so only the link makes the path unsafe.
         EXPECT_EQ(0, symlink(scratch.c_str(), dir.c_str()));
     }},
    {"GroupWritable",
     [](const std::string& dir, const std::string&) {
         mkdir(dir.c_str(), 0700);
         // chmod after mkdir sets the exact mode, since the process umask may clear bits at mkdir.
         chmod(dir.c_str(), 0770);
     }},
    {"OthersMayRead",
     [](const std::string& dir, const std::string&) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0705);
     }},
    {"OfAnotherUser",
     [](const std::string& dir, const std::string&) {
         mkdir(dir.c_str(), 0700);
         // A failed ownership change fails the test visibly instead of leaving a directory that
         // would pass.
         EXPECT_EQ(0, chown(dir.c_str(), 65534, 65534));
     }},
    {"NotADirectory", [](const std::string& dir, const std::string&) { vektest::writeFile(dir, "x"); }},
};

class UnsafeDirectory : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(UnsafeDirectory, IsRefusedBeforeAnyDownload) {
    UpdateBench bench;
    bench.serveGoodUpdate();
    GetParam().make(bench.updateDir(), bench.directory() + "/elsewhere");
    bench.writePolicy(5);
    bench.runPasses(1);
    EXPECT_EQ(bench.lines().back(), "update directory is unsafe , do not update [" + bench.updateDir() + "]");
    // No request for the package reached the service, so the refusal comes before any download.
    EXPECT_EQ(bench.received().find("GET /update/dolvclienthost"), std::string::npos);
    EXPECT_TRUE(bench.installs().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeDirectory, ::testing::ValuesIn(kDirectoryCases),
                         [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.name; });

TEST(PackageUpdate, LeftoversAreReplacedByTheNewDownload) {
    UpdateBench bench;
    bench.serveGoodUpdate();
    mkdir(bench.updateDir().c_str(), 0700);
    // Stale files sit in a proper 0700 directory; the installed bytes must be the new package's,
    // so the download overwrote them.
    vektest::writeFile(bench.updateDir() + "/dolvclienthost.deb", "stale package");
    vektest::writeFile(bench.updateDir() + "/dolvclienthost.deb.sig", "stale signature");
    bench.writePolicy(5);
    bench.runPasses(1);
    ASSERT_EQ(bench.installs().size(), 1u);
    EXPECT_TRUE(bench.installs()[0].packageBytes == builtPackage());
}

TEST(PackageUpdate, LinkAtTheOldTmpPathLeavesItsTargetAlone) {
    VEK_REQUIRE_PRIVATE_TMP();
    UpdateBench bench;
    const std::string victim = bench.directory() + "/victim";
    vektest::writeFile(victim, "precious\n");
    // A link at /tmp/dolvclienthost.deb points at the victim file; after the pass the victim keeps
    // its content and lstat still sees a link, so the pass neither wrote through it nor removed
    // it.
    ASSERT_EQ(symlink(victim.c_str(), "/tmp/dolvclienthost.deb"), 0);
    bench.serveGoodUpdate();
    bench.writePolicy(5);
    bench.runPasses(1);
    EXPECT_EQ(bench.installs().size(), 1u);
    EXPECT_EQ(vektest::readFile(victim), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat("/tmp/dolvclienthost.deb", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
