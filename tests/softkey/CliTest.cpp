// The softkey tool as a user runs it: device creation, key generation, imports, the
// listing and the dialog answers, and clear failures with a non-zero exit.
#include "PrivateTmp.h"
#include "RunAsUser.h"
#include "SoftKeyHarness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace sktest;

namespace {

class Cli : public ::testing::Test {
protected:
    vektest::ProcessResult run(const std::vector<std::string>& args) {
        return vektest::SoftKeyTool(root_).attempt(args);
    }
    // ASSERT inside this helper returns only from the helper, so a failed step is reported with
    // the tool's output but the calling test body keeps running.
    void ok(const std::vector<std::string>& args) {
        const auto result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Runs openssl x509 with -noout plus the given options and returns only the output text, so a
    // check fails by not finding its text rather than by an exit code.
    std::string x509(const std::string& file, const std::vector<std::string>& options) {
        std::vector<std::string> argv{"openssl", "x509", "-in", file, "-noout"};
        argv.insert(argv.end(), options.begin(), options.end());
        return vektest::runProcess(argv).output;
    }
    // Path of a certificate on the device named dev, the device most tests create.
    std::string crt(const std::string& name) { return root_ + "/dev/" + name + ".crt"; }
    // root_ only names dir_/store and the folder is not made here: tests that write ui.conf first
    // mkdir it themselves and assert that the mkdir succeeds.
    void SetUp() override { root_ = dir_.file("store"); }

    vektest::TempDir dir_;
    std::string root_;
};

TEST_F(Cli, InitWritesAPrivateDevice) {
    ok({"init", "dev", "--pin", "1234", "--admin-pin", "87654321", "--label", "My Key", "--libname", "libvendor.so",
        "--type", "P11", "--max-retries", "3"});
    // Each option given to init must come back as its own key=value line of token.ini.
    const std::string ini = vektest::readFile(root_ + "/dev/token.ini");
    for (const char* line : {"label=My Key\n", "libname=libvendor.so\n", "type=P11\n", "max_retries=3\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << ini;
    // The mask 077 keeps the group and other bits, which must all be clear: for example 0700 or
    // 0600 pass and 0644 fails.
    for (const char* file : {"/dev", "/dev/token.ini", "/dev/state"}) {
        struct stat st;
        ASSERT_EQ(stat((root_ + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 077, 0u) << file;
    }
    const std::string state = vektest::readFile(root_ + "/dev/state");
    // Neither PIN may appear as plain text in the state file.
    EXPECT_EQ(state.find("1234"), std::string::npos) << "PINs are stored as salted hashes";
    EXPECT_EQ(state.find("87654321"), std::string::npos);
    // A second init of an existing name must fail with exit 1 rather than replace the device.
    const auto again = run({"init", "dev", "--pin", "1234"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
}

TEST_F(Cli, DefaultsAndPinsFromAFileOrStandardInput) {
    // The PIN file ends in a newline, and the generate below feeds "2468\n" through echo, so both
    // sources must yield the same PIN for that login to pass.
    vektest::writeFile(dir_.file("pin"), "2468\n");
    ok({"init", "dev", "--pin-file", dir_.file("pin")});
    const std::string ini = vektest::readFile(root_ + "/dev/token.ini");
    // Without --libname and --type, init writes these defaults.
    EXPECT_NE(ini.find("libname=libsoftkey.so\n"), std::string::npos);
    EXPECT_NE(ini.find("type=SKF\n"), std::string::npos);
    // sh -c takes the tool path as $0 and the store as $1, which keeps quoting out of the command
    // string; "--pin -" reads the PIN from standard input.
    const auto piped = vektest::runProcess(
        {"sh", "-c", "echo 2468 | \"$0\" --dir \"$1\" generate dev k --pin - --alg sm2 --subject CN=Piped",
         vektest::builtFile("softkey"), root_});
    EXPECT_EQ(piped.exitCode, 0) << piped.output;
    // A successful generate prints the new certificate's serial.
    EXPECT_NE(piped.output.find("serial="), std::string::npos);
    // VEK_SOFTKEY_DIR stands in for --dir.
    const auto listed = vektest::runProcess({vektest::builtFile("softkey"), "list"}, {"VEK_SOFTKEY_DIR=" + root_});
    // The listing puts a "device <name> " line first, then each certificate indented by two
    // spaces.
    EXPECT_NE(listed.output.find("device dev "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("  k serial="), std::string::npos) << listed.output;
}

TEST_F(Cli, GenerateMakesTheAskedCertificates) {
    ok({"init", "dev", "--pin", "1234"});
    // No --alg is given, so ca gets the default algorithm, which is checked below to be RSA.
    ok({"generate", "dev", "ca", "--pin", "1234", "--subject", "CN=Test CA,O=Org,C=CN", "--days", "30"});
    ok({"generate", "dev", "gm", "--pin", "1234", "--alg", "sm2", "--usage", "both", "--subject", "CN=GM User"});
    ok({"generate", "dev", "old", "--pin", "1234", "--alg", "sm2", "--expired", "--subject", "CN=Old"});
    ok({"generate", "dev", "enc", "--pin", "1234", "--alg", "sm2", "--usage", "encrypt", "--subject", "CN=Enc"});
    // issuer-cert and issuer-key point at ca's certificate and key files; the chain is checked
    // with openssl verify below.
    ok({"generate", "dev", "leaf", "--pin", "1234", "--alg", "sm2", "--subject", "/C=CN/O=Org/CN=Leaf", "--issuer-cert",
        crt("ca"), "--issuer-key", root_ + "/dev/ca.key"});

    EXPECT_NE(x509(crt("ca"), {"-text"}).find("rsaEncryption"), std::string::npos);
    // The comma form is printed from its last attribute: "CN=Test CA,O=Org,C=CN" comes out as "C =
    // CN, O = Org, CN = Test CA".
    EXPECT_NE(x509(crt("ca"), {"-subject"}).find("subject=C = CN, O = Org, CN = Test CA"), std::string::npos);
    EXPECT_NE(x509(crt("gm"), {"-text"}).find("SM2"), std::string::npos);
    // With --usage both, gm carries both bits; enc, made with --usage encrypt, must carry Key
    // Encipherment only.
    const std::string gmUsage = x509(crt("gm"), {"-ext", "keyUsage"});
    EXPECT_NE(gmUsage.find("Digital Signature"), std::string::npos);
    EXPECT_NE(gmUsage.find("Key Encipherment"), std::string::npos);
    const std::string encUsage = x509(crt("enc"), {"-ext", "keyUsage"});
    EXPECT_EQ(encUsage.find("Digital Signature"), std::string::npos) << encUsage;
    EXPECT_NE(encUsage.find("Key Encipherment"), std::string::npos) << encUsage;
    // -checkend 0 exits 1 when the certificate has already ended, so --expired must date it in the
    // past; ca, made with --days 30, must still be valid 86400 seconds (one day) from now.
    EXPECT_EQ(vektest::runProcess({"openssl", "x509", "-in", crt("old"), "-noout", "-checkend", "0"}).exitCode, 1)
        << "expired";
    EXPECT_EQ(vektest::runProcess({"openssl", "x509", "-in", crt("ca"), "-noout", "-checkend", "86400"}).exitCode, 0);
    EXPECT_NE(x509(crt("leaf"), {"-issuer"}).find("issuer=C = CN, O = Org, CN = Test CA"), std::string::npos);
    // With ca as the only trust anchor, verify passes only if leaf is signed by ca's key and names
    // ca as its issuer.
    const auto chain = vektest::runProcess({"openssl", "verify", "-CAfile", crt("ca"), crt("leaf")});
    EXPECT_EQ(chain.exitCode, 0) << chain.output;
    // The keys are encrypted with the device PIN.
    EXPECT_NE(vektest::readFile(root_ + "/dev/gm.key").find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    // Decrypting with pass:1234 works only if the device PIN is the key's passphrase.
    EXPECT_EQ(vektest::runProcess({"openssl", "pkey", "-in", root_ + "/dev/gm.key", "-passin", "pass:1234", "-noout"})
                  .exitCode,
              0);
}

TEST_F(Cli, ImportWithAndWithoutKey) {
    ok({"init", "dev", "--pin", "1234"});
    // A second device with a different PIN, so importing a key must encrypt it again with 5555
    // rather than copy the file.
    ok({"init", "other", "--pin", "5555"});
    ok({"generate", "dev", "a", "--pin", "1234", "--alg", "sm2", "--subject", "CN=A"});
    ok({"generate", "dev", "b", "--pin", "1234", "--alg", "sm2", "--subject", "CN=B"});
    // Writes a's key unencrypted to a-plain.pem; this is the file passed to import with --key.
    ASSERT_EQ(vektest::runProcess({"openssl", "pkey", "-in", root_ + "/dev/a.key", "-passin", "pass:1234", "-out",
                                   dir_.file("a-plain.pem")})
                  .exitCode,
              0);
    // Without --key, only the certificate is stored, so no .key file may appear.
    ok({"import", "other", "certonly", "--cert", crt("b")});
    EXPECT_FALSE(vektest::fileExists(root_ + "/other/certonly.key"));
    ok({"import", "other", "withkey", "--cert", crt("a"), "--key", dir_.file("a-plain.pem"), "--pin", "5555"});
    EXPECT_EQ(
        vektest::runProcess({"openssl", "pkey", "-in", root_ + "/other/withkey.key", "-passin", "pass:5555", "-noout"})
            .exitCode,
        0)
        << "re-encrypted with the target device's PIN";
    // b's certificate paired with a's key must be refused.
    const auto mismatch =
        run({"import", "other", "wrong", "--cert", crt("b"), "--key", dir_.file("a-plain.pem"), "--pin", "5555"});
    EXPECT_EQ(mismatch.exitCode, 1);
    EXPECT_NE(mismatch.output.find("does not belong"), std::string::npos) << mismatch.output;
    const std::string listing = run({"list"}).output;
    EXPECT_NE(listing.find("  certonly serial="), std::string::npos) << listing;
    // A certificate stored without a key is listed with key=no.
    EXPECT_NE(listing.find(" key=no "), std::string::npos) << listing;
    EXPECT_NE(listing.find("  withkey serial="), std::string::npos) << listing;
}

TEST_F(Cli, AnswerWritesUiConfAndKeepsOtherLines) {
    // ui.conf is written before any command runs, so the store root is made here first.
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    // The fail.P1Sign line must survive, while cert=cancel must be replaced by the new answer and
    // not kept beside it.
    vektest::writeFile(root_ + "/ui.conf", "fail.P1Sign=0xE0000001\ncert=cancel\n");
    ok({"answer", "--cert", "serial:0A0B", "--pin", "1357"});
    const std::string conf = vektest::readFile(root_ + "/ui.conf");
    EXPECT_NE(conf.find("fail.P1Sign=0xE0000001\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("cert=serial:0A0B\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("pin=1357\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("cert=cancel"), std::string::npos) << conf;
}

TEST_F(Cli, BadInputGivesAClearMessageAndNonZeroExit) {
    ok({"init", "dev", "--pin", "1234", "--max-retries", "4"});
    ok({"generate", "dev", "a", "--pin", "1234", "--alg", "sm2", "--subject", "CN=A"});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // The device allows 4 retries, so one wrong PIN leaves 3; "a" was generated above, which makes
    // the duplicate case fail with "already exists".
    const std::vector<Case> cases = {
        {{"generate", "nodev", "x", "--pin", "1234", "--subject", "CN=X"}, 1, "no device named 'nodev'"},
        {{"generate", "dev", "x", "--pin", "9999", "--subject", "CN=X"},
         1,
         "wrong PIN for device 'dev' (3 retries left)"},
        {{"generate", "dev", "a", "--pin", "1234", "--subject", "CN=X"}, 1, "certificate 'a' already exists"},
        {{"generate", "dev", "x", "--pin", "1234", "--subject", "NOTANATTR=X"}, 1, "unknown subject attribute"},
        {{"generate", "dev", "x", "--pin", "1234"}, 2, "--subject is required"},
        {{"generate", "dev", "x", "--pin", "1234", "--subject", "CN=X", "--alg", "dsa"}, 2, "unknown algorithm"},
        {{"generate", "dev", "x", "--pin", "1234", "--subject", "CN=X", "--days", "5", "--expired"},
         2,
         "exclude each other"},
        {{"generate", "dev", "../x", "--pin", "1234", "--subject", "CN=X"}, 1, "invalid certificate name"},
        {{"init", "../evil", "--pin", "1234"}, 1, "invalid device name"},
        {{"init", "short", "--pin", "12"}, 1, "the PIN must have 4 to 16 characters"},
        {{"init", "t", "--pin", "1234", "--type", "XYZ"}, 2, "unknown interface type"},
        {{"import", "dev", "y", "--cert", "/nonexistent.crt"}, 1, "cannot read certificate file"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"list", "--bogus"}, 2, "list takes no arguments"},
        {{"answer"}, 2, "answer needs --cert or --pin"},
    };
    // Cases run in order against the same device, so the wrong-PIN case spends one retry for the
    // rest of this test.
    for (const Case& c : cases) {
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << ": " << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
    // "../evil" taken from root_ would land at dir_/evil, beside the store; the name check must
    // stop it before anything is made there.
    EXPECT_FALSE(vektest::fileExists(dir_.file("evil")));
    // No case that names x succeeds, so none may leave a certificate behind.
    EXPECT_FALSE(vektest::fileExists(root_ + "/dev/x.crt"));
}

// A store root whose folders do not exist yet (the installed default on a new machine,
// or a folder of the user's): the writing commands make them, the folders above open to
// all as system folders are and the root private; what cannot be made is said with
// the system's reason.
TEST_F(Cli, WritingCommandsMakeTheStoreWithItsFoldersOrSayWhyNot) {
    // umask 022 fixes the expected modes no matter what umask the runner has: parents come out
    // 0755 and the root 0700. The old umask is restored before the failure cases.
    const mode_t umaskBefore = umask(022);
    root_ = dir_.file("state/app/store");
    ok({"init", "dev", "--pin", "1234"});
    const struct {
        std::string dir;
        mode_t mode;
    } made[] = {{dir_.file("state"), 0755}, {dir_.file("state/app"), 0755}, {root_, 0700}};
    for (const auto& m : made) {
        struct stat st;
        ASSERT_EQ(stat(m.dir.c_str(), &st), 0) << m.dir;
        EXPECT_EQ(st.st_mode & 07777, m.mode) << m.dir;
    }
    // The trailing '/' lets root_ + "ui.conf" form the path without adding a separator.
    root_ = dir_.file("answers/store/");
    ok({"answer", "--cert", "first"});
    EXPECT_TRUE(vektest::fileExists(root_ + "ui.conf"));
    struct stat st;
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a root named with a final '/' is the store too";
    umask(umaskBefore);

    const std::string file = dir_.file("plain-file");
    vektest::writeFile(file, "not a folder");
    struct Case {
        std::string root;
        std::vector<std::string> args;
        std::string message;
    };
    // A regular file on the path makes creation fail with "Not a directory", whether the file is a
    // parent or the root itself. A missing PIN file gets the size note followed by "No such file
    // or directory".
    const std::vector<Case> cases = {
        {file + "/store", {"init", "dev", "--pin", "1234"}, "cannot create " + file + "/store: Not a directory"},
        {file, {"init", "dev", "--pin", "1234"}, "cannot create " + file + ": Not a directory"},
        {file + "/store", {"answer", "--pin", "1234"}, "cannot create " + file + "/store: Not a directory"},
        {dir_.file("store"),
         {"init", "dev", "--pin-file", dir_.file("no-such-pin")},
         "cannot read PIN file " + dir_.file("no-such-pin") +
             " (a regular file of at most 1 MiB): No such file or "
             "directory"},
    };
    for (const Case& c : cases) {
        root_ = c.root;
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        // The message is matched whole, from the "softkey: error: " prefix to the newline, so the
        // path and the reason must read exactly as built here.
        EXPECT_NE(result.output.find("softkey: error: " + c.message + "\n"), std::string::npos) << result.output;
    }
}

// token.ini and ui.conf are read line by line: a value holding a line break or NUL
// would plant a line of its own (here a fault hook or another library name).
TEST_F(Cli, ValuesForLineFilesRefuseLineBreaksAndNul) {
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    const std::string conf = "cert=first\npin=1234\n";
    vektest::writeFile(root_ + "/ui.conf", conf);
    // The literal is split after "\0" so the next '3' is not read into an octal escape; the length
    // 6 keeps the NUL and the bytes after it.
    vektest::writeFile(dir_.file("pin-with-nul"), std::string("12\0"
                                                              "34\n",
                                                              6));
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    // Each value carries a second key=value line through \n or \r, or holds a NUL (the PIN file);
    // the option named in the message must be the one that carried it.
    const std::vector<Case> cases = {
        {{"answer", "--cert", "first\nfail.P1Sign=0xE0000001"}, "--cert"},
        {{"answer", "--cert", "first\rfail.P1Sign=0xE0000001"}, "--cert"},
        {{"answer", "--cert", "none", "--pin", "1234\nfail.Login=0xE0000001"}, "--pin"},
        {{"answer", "--pin-file", dir_.file("pin-with-nul")}, "--pin-file"},
        {{"init", "tok", "--pin", "1234", "--label", "Key\nlibname=libvendor.so"}, "--label"},
        {{"init", "tok", "--pin", "1234", "--libname", "libsoftkey.so\ntype=P11"}, "--libname"},
        {{"init", "tok", "--pin", "1234\r\n5678"}, "--pin"},
        {{"init", "tok", "--pin", "1234", "--admin-pin", "5678\n"}, "--admin-pin"},
    };
    for (const Case& c : cases) {
        const auto result = run(c.args);
        // Every such value is refused with exit 2.
        EXPECT_EQ(result.exitCode, 2) << c.args[0] << " " << c.option << ": " << result.output;
        EXPECT_NE(result.output.find(std::string(c.option) + " must not hold a line break or NUL"), std::string::npos)
            << result.output;
    }
    // ui.conf must still hold exactly the bytes written above, so a refused answer writes nothing,
    // and no tok device may be made.
    EXPECT_EQ(vektest::readFile(root_ + "/ui.conf"), conf);
    EXPECT_FALSE(vektest::fileExists(root_ + "/tok"));
}

// Tools storing one name at once: exactly one stores it, the others fail with
// "already exists", and the key left belongs to the certificate left.
TEST_F(Cli, GeneratingOneNameAtOnceStoresExactlyOne) {
    ok({"init", "dev", "--pin", "1234"});
    // Sixteen threads wait on the condition variable until go is set, so their generate calls
    // start as close together as the threads allow.
    constexpr int kTools = 16;
    std::vector<vektest::ProcessResult> results(kTools);
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::vector<std::thread> tools;
    for (int i = 0; i < kTools; ++i) {
        // Each thread writes only its own results[i], so the vector needs no lock; i is captured
        // by value and the rest by reference, which stays valid until the joins below.
        tools.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate form returns only once go is true, which also covers a thread that
                // starts waiting after notify_all.
                started.wait(lock, [&] { return go; });
            }
            results[i] = run({"generate", "dev", "same", "--pin", "1234", "--alg", "sm2", "--subject",
                              "CN=Tool " + std::to_string(i)});
        });
    }
    {
        // go is set under the mutex before notify_all, so a waiter cannot check go and then miss
        // the wakeup.
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    for (auto& tool : tools) tool.join();

    int stored = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(result.exited) << result.output;
        if (result.exitCode == 0) {
            ++stored;
            continue;
        }
        // A losing tool must fail with exit 1 and the already-exists message, not with any other
        // error.
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("certificate 'same' already exists"), std::string::npos) << result.output;
    }
    EXPECT_EQ(stored, 1);
    // Both commands print the public key as PEM, so equal text means the stored key pairs with the
    // stored certificate and not with another tool's.
    const auto certKey = vektest::runProcess({"openssl", "x509", "-in", crt("same"), "-noout", "-pubkey"});
    const auto storedKey =
        vektest::runProcess({"openssl", "pkey", "-in", root_ + "/dev/same.key", "-passin", "pass:1234", "-pubout"});
    ASSERT_EQ(certKey.exitCode, 0) << certKey.output;
    ASSERT_EQ(storedKey.exitCode, 0) << storedKey.output;
    EXPECT_EQ(storedKey.output, certKey.output) << "the key left belongs to the certificate left";
}

// Files named on the command line are small regular files: a device, a FIFO, a
// directory or an oversized file is refused at once, and nothing is stored.
TEST_F(Cli, InputFilesAreBoundedRegularFiles) {
    ok({"init", "dev", "--pin", "1234"});
    ok({"generate", "dev", "ca", "--pin", "1234", "--alg", "sm2", "--subject", "CN=CA"});
    const std::string fifo = dir_.file("fifo");
    // A FIFO with no writer makes an open for reading block.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir_.file("big");
    // One byte past the limit: (1 << 20) + 1 = 1048577 bytes.
    vektest::writeFile(big, std::string((1 << 20) + 1, '1'));
    const std::string caKey = root_ + "/dev/ca.key";
    // The bad file is appended after the option that names it; what is the word the error message
    // uses for that file.
    struct Use {
        std::vector<std::string> args;  // the bad file is appended
        const char* what;
    };
    const std::vector<Use> uses = {
        {{"generate", "dev", "x", "--alg", "sm2", "--subject", "CN=X", "--pin-file"}, "PIN"},
        {{"import", "dev", "x", "--cert"}, "certificate"},
        {{"import", "dev", "x", "--cert", crt("ca"), "--pin", "1234", "--key"}, "key"},
        {{"generate", "dev", "x", "--pin", "1234", "--alg", "sm2", "--subject", "CN=X", "--issuer-key", caKey,
          "--issuer-cert"},
         "issuer certificate"},
        {{"generate", "dev", "x", "--pin", "1234", "--alg", "sm2", "--subject", "CN=X", "--issuer-cert", crt("ca"),
          "--issuer-key"},
         "issuer key"},
    };
    // Four bad files times five uses gives 20 runs: /dev/zero never ends, the FIFO blocks,
    // dir_.path() is a directory and big is too long.
    for (const std::string& bad : {std::string("/dev/zero"), fifo, dir_.path(), big}) {
        for (const Use& use : uses) {
            std::vector<std::string> argv{vektest::builtFile("softkey"), "--dir", root_};
            argv.insert(argv.end(), use.args.begin(), use.args.end());
            argv.push_back(bad);
            // The 10-second limit turns a tool that blocks on the FIFO or reads /dev/zero forever
            // into a failed check instead of a hung test.
            const auto result = vektest::runProcess(argv, {}, std::chrono::seconds(10));
            ASSERT_FALSE(result.timedOut) << bad << " as " << use.what;
            EXPECT_EQ(result.exitCode, 1) << bad << " as " << use.what << ": " << result.output;
            EXPECT_NE(result.output.find(std::string("cannot read ") + use.what + " file " + bad +
                                         " (a regular file of at most 1 MiB)"),
                      std::string::npos)
                << result.output;
        }
    }
    // Standard input from /dev/zero never ends, so reading the PIN from "-" must stop and fail
    // once it passes 1 MiB.
    const auto endlessPin = vektest::runProcess(
        {"sh", "-c", "\"$0\" --dir \"$1\" generate dev x --pin - --alg sm2 --subject CN=X </dev/zero",
         vektest::builtFile("softkey"), root_},
        {}, std::chrono::seconds(10));
    EXPECT_EQ(endlessPin.exitCode, 1) << endlessPin.output;
    EXPECT_NE(endlessPin.output.find("longer than 1 MiB"), std::string::npos) << endlessPin.output;
    EXPECT_FALSE(vektest::fileExists(crt("x")));
    EXPECT_FALSE(vektest::fileExists(root_ + "/dev/x.key"));
    // A device made without --max-retries shows 10/10 here; a full count shows that none of the
    // refused runs reached a PIN check.
    EXPECT_NE(run({"list"}).output.find("user_retries=10/10"), std::string::npos) << "no PIN was counted";
}

// The toolkit refuses a PIN that is not UTF-8, so a device must never be given one.
TEST_F(Cli, PinsThatAreNotUtf8AreRefused) {
    // The root is made by hand because ui.conf is written into it before any command runs.
    ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
    const std::string conf = "cert=first\npin=1234\n";
    vektest::writeFile(root_ + "/ui.conf", conf);
    vektest::writeFile(dir_.file("latin1-pin"), "123\xe9\n");
    struct Case {
        std::vector<std::string> args;
        const char* option;
    };
    // The bytes in each case must fail the UTF-8 check, and the option that carried them must be
    // named.
    const std::vector<Case> cases = {
        {{"init", "tok", "--pin", "1234\xff"}, "--pin"},
        {{"init", "tok", "--pin-file", dir_.file("latin1-pin")}, "--pin-file"},
        {{"init", "tok", "--pin", "1234", "--admin-pin", "5678\xe5\xaf"}, "--admin-pin"},
        {{"answer", "--pin", "\xc0\xb1\xc0\xb2"}, "--pin"},
    };
    for (const Case& c : cases) {
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.args[0] << " " << c.option << ": " << result.output;
        EXPECT_NE(result.output.find(std::string(c.option) + " must be UTF-8 text"), std::string::npos)
            << result.output;
    }
    // A refused PIN leaves ui.conf byte for byte as written and makes no tok device.
    EXPECT_EQ(vektest::readFile(root_ + "/ui.conf"), conf);
    EXPECT_FALSE(vektest::fileExists(root_ + "/tok"));
    // A PIN with bytes above 0x7F that passes the check still makes a device, so the refusal is
    // about the encoding and not about every non-ASCII byte.
    ok({"init", "tok", "--pin", "12\xe5\xaf\x86\xe7\xa0\x81"});
}

// A store the user cannot read is no empty store: every command says which store
// root or device it cannot read, with the system's reason, and exits 1; a listing still
// shows the devices it can read. Run as uid 65534 on a store root made.
TEST(CliAsAnotherUser, AStoreOrDeviceTheUserCannotReadIsNamedWithTheReason) {
    // setpriv can switch to uid 65534 only when run as root, so the test skips otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "runs the tool as another user, which needs root";
    VEK_REQUIRE_PRIVATE_TMP();
    vektest::TempDir dir;
    // Opening the temp dir to 0755 lets uid 65534 reach the store inside it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string root = dir.file("store");
    const vektest::SoftKeyTool owner(root);
    // init makes each device without group or other bits (see InitWritesAPrivateDevice), so closed
    // stays unreadable to uid 65534.
    owner.run({"init", "closed", "--pin", "1234"});
    owner.run({"init", "shared", "--pin", "1234"});
    // A device the other user may read, beside one only root reads.
    ASSERT_EQ(chmod((root + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod((root + "/shared/token.ini").c_str(), 0644), 0);
    const std::string certificate = dir.file("some.crt");
    // The content is not a certificate; an import case must fail on the store or the device before
    // this file is read, or the message would differ.
    vektest::writeFile(certificate, "not read before the device\n");
    const std::string tool = vektest::runnableCopy("softkey");

    struct Case {
        mode_t rootMode;
        std::vector<std::string> args;
        std::string message;
        std::string listed;  // a device the command still shows
    };
    const std::string closedRoot = "cannot read the store root " + root + ": Permission denied";
    const std::string closedDevice = "cannot read " + root + "/closed/token.ini: Permission denied";
    const std::string readOnly = "cannot write in " + root + ": Permission denied";
    // With the root at 0700, every command stops at the root. At 0755, closed's token.ini is
    // refused, list still shows shared, and init and answer, which write in the root, are refused.
    const std::vector<Case> cases = {
        {0700, {"list"}, closedRoot, ""},
        {0700, {"generate", "closed", "x", "--pin", "1234", "--subject", "CN=X"}, closedRoot, ""},
        {0700, {"import", "shared", "y", "--cert", certificate}, closedRoot, ""},
        {0755, {"list"}, closedDevice, "device shared "},
        {0755, {"generate", "closed", "x", "--pin", "1234", "--subject", "CN=X"}, closedDevice, ""},
        {0755, {"import", "closed", "y", "--cert", certificate}, closedDevice, ""},
        {0755, {"init", "mine", "--pin", "1234"}, readOnly, ""},
        {0755, {"answer", "--cert", "first"}, readOnly, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with the store root " + (c.rootMode == 0700 ? "closed" : "open"));
        // The root's mode is set for each case before its run, so each case depends only on its
        // own rootMode.
        ASSERT_EQ(chmod(root.c_str(), c.rootMode), 0);
        // --clear-groups drops root's extra groups, so no group bit can grant access.
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool, "--dir",
                                         root};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const vektest::ProcessResult result = vektest::runProcess(argv);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("softkey: error: " + c.message + "\n"), std::string::npos) << result.output;
        if (!c.listed.empty()) {
            EXPECT_NE(result.output.find(c.listed), std::string::npos) << result.output;
        }
    }
    // None of the refused commands may have written anything.
    EXPECT_FALSE(vektest::fileExists(root + "/closed/x.crt"));
    EXPECT_FALSE(vektest::fileExists(root + "/mine"));
}

}  // namespace
