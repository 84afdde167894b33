// PIN handling of the software key: counting down to a lock across processes, PIN
// changes, logins per device manager, kept PINs and the PIN information record.
#include "SmartBuffer.h"
#include "SoftKeyHarness.h"
#include "VekErrorCodes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sktest;

namespace {

using namespace VekError;

// Fixture for the PIN tests: each test gets a device manager and the record of tokA's "rsa"
// certificate, and the helpers below address their PIN calls by that certificate's serial number.
class Pins : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The base set-up runs first, then the manager and the rsa record used by every helper are
        // taken from the store it prepared.
        dm_ = manager();
        rsa_ = record(dm_, "rsa");
        // Kept as a narrow string because the PIN calls take the serial as a char pointer.
        serial_ = narrow(rsa_.SerialNumber);
    }
    // Narrows the base helper: tests give only the manager, the operation and the PINs, the serial
    // is always this fixture's rsa certificate, and the PIN type defaults to user.
    ULONG pinOp(IVEKDeviceManager* dm, VEK_PIN_CODE_OPER_TYPE op, const char* current, const char* next = nullptr,
                VEK_PIN_CODE_TYPE type = VEK_PIN_CODE_TYPE_USER) {
        return StoreTest::pinOp(dm, serial_, op, current, next, type);
    }
    // A login is a PIN operation without a new PIN; only its return code is checked.
    ULONG login(const char* pin, VEK_PIN_CODE_TYPE type = VEK_PIN_CODE_TYPE_USER) {
        return pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_LOGIN, pin, nullptr, type);
    }
    int remaining() { return remainingRetries(dm_, serial_); }
    // Tries a SHA-256 signature of three fixed bytes with the rsa key on the given manager; only
    // the code matters and the signature buffer is dropped, so tests can compare managers that
    // hold a login with ones that do not.
    ULONG sign(IVEKDeviceManager* dm) {
        CSmartBuffer buffer;
        BYTE data[] = {1, 2, 3};
        return dm->P1Sign(&rsa_, VEK_HASH_ALG_SHA256, data, sizeof(data), &buffer);
    }

    IVEKDeviceManager* dm_ = nullptr;
    // A member, so sign() and SetPinCode can pass its address.
    tag_VEK_CERT_INFO rsa_;
    std::string serial_;
};

// Trace: one wrong PIN takes 5 to 4 and the right one restores 5, four more wrong ones walk 4, 3,
// 2, 1, and the fifth in a row reports kPinLocked with 0 left; from then on even the right PIN and
// a signature get kPinLocked.
TEST_F(Pins, WrongPinsCountDownToALockThatARightPinCannotOpen) {
    EXPECT_EQ(login("0000"), kPinIncorrect);
    EXPECT_EQ(remaining(), 4);
    EXPECT_EQ(login("1234"), 0UL) << "a right PIN resets the counter";
    EXPECT_EQ(remaining(), 5);
    // The count read through the serial and the manager's own GetPinRetryTimes must agree after
    // each wrong PIN.
    for (int left = 4; left >= 1; --left) {
        EXPECT_EQ(login("9999"), kPinIncorrect);
        EXPECT_EQ(remaining(), left);
        EXPECT_EQ(dm_->GetPinRetryTimes(), left);
    }
    EXPECT_EQ(login("9999"), kPinLocked);
    EXPECT_EQ(remaining(), 0);
    EXPECT_EQ(login("1234"), kPinLocked);
    EXPECT_EQ(sign(dm_), kPinLocked) << "signing on a locked device";
}

TEST_F(Pins, StateIsRewrittenOnlyWhenTheCounterChanges) {
    // The state file is dated far back: any rewrite makes a file of today.
    const std::string state = root_ + "/tokA/state";
    // Access and modification time are both set to one fixed second; rewritten() reports whether
    // the modification time has left that second, then stamps the file again so the next call sees
    // only later writes.
    const struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    auto rewritten = [&] {
        struct stat st = {};
        EXPECT_EQ(::stat(state.c_str(), &st), 0);
        const bool fresh = st.st_mtime != past[1].tv_sec;
        EXPECT_EQ(::utimes(state.c_str(), past), 0);
        return fresh;
    };
    // Its result is dropped: this call only puts the stamp on the file.
    rewritten();  // dates the file back
    EXPECT_EQ(login("1234"), 0UL);
    // Gives a prompt an answer, so the signature succeeds whether or not it asks.
    writeUiConf("pin=1234\n");
    EXPECT_EQ(sign(dm_), 0UL);
    EXPECT_FALSE(rewritten()) << "a right PIN with full retries writes nothing";
    // A wrong PIN takes the counter from 5 to 4, which has to reach the file.
    EXPECT_EQ(login("0000"), kPinIncorrect);
    EXPECT_TRUE(rewritten());
    EXPECT_EQ(login("1234"), 0UL);
    EXPECT_TRUE(rewritten()) << "a right PIN after a wrong one resets the stored counter";
    EXPECT_EQ(remaining(), 5);
}

// Two wrong PINs from each child take 5 down to 1 only if neither process overwrites the other's
// count.
TEST_F(Pins, ProcessesShareTheCounter) {
    // Two processes each enter two wrong PINs at the same time; none may be lost.
    auto wrongTwice = [this] {
        // Each child makes its own manager, so the children share only the store's files.
        CSmartObjPtr<IVEKDeviceManager> dm;
        dm = SoftKeyProvider::shared().newDeviceManager();
        dm->AddKeyEx(&defaultKeys_, TRUE);
        int wrong = 0;
        // The child exits 0 only when both attempts report kPinIncorrect; any other code makes it
        // exit 1.
        for (int i = 0; i < 2; ++i)
            wrong += dm->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, serial_.c_str(), VEK_PIN_CODE_TYPE_USER,
                                                  "0000", nullptr, nullptr) == kPinIncorrect;
        return wrong == 2 ? 0 : 1;
    };
    // Both children start before either is waited for (no threads: forking stays safe).
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        // _exit leaves the child without running the destructors and exit handlers copied from the
        // parent.
        if (pid == 0) _exit(wrongTwice());
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = -1;
        // Polling with WNOHANG under a 30 second deadline fails a hung child instead of blocking
        // the test; status then stays -1 and the next expectation fails.
        EXPECT_TRUE(vektest::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30)));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 5 - 2 - 2 = 1.
    EXPECT_EQ(remaining(), 1);
    // The fifth wrong PIN, entered in yet another process, locks the device.
    EXPECT_EQ(vektest::runInChild([&] { return login("0000") == kPinLocked ? 0 : 1; }).exitCode, 0);
    EXPECT_EQ(login("1234"), kPinLocked);
}

TEST_F(Pins, ChangedUserPinReencryptsTheKeys) {
    const std::string keyBefore = vektest::readFile(root_ + "/tokA/rsa.key");
    // A wrong current PIN is refused and the key file keeps every byte.
    EXPECT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "0000", "4321"), kPinIncorrect);
    EXPECT_EQ(vektest::readFile(root_ + "/tokA/rsa.key"), keyBefore);
    // "12" has two characters, below the minimum length of 4 that the PIN information reports.
    EXPECT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "1234", "12"), kPinLenRange) << "too short";
    // The checks that follow depend on the change, so it is asserted.
    ASSERT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "1234", "4321"), 0UL);
    EXPECT_EQ(remaining(), 5);
    // The key file's bytes change: the key is stored again under the new PIN.
    EXPECT_NE(vektest::readFile(root_ + "/tokA/rsa.key"), keyBefore);
    // The old PIN now counts as wrong and takes one retry; the next right login restores it.
    EXPECT_EQ(login("1234"), kPinIncorrect);
    EXPECT_EQ(login("4321"), 0UL);
    // Every key of the device opens with the new PIN: the SM2 key signs after a prompt answered with it.
    writeUiConf("pin=4321\n");
    // A new manager holds no login from this one, so the signature below has to go through the
    // forced prompt.
    IVEKDeviceManager* fresh = manager();
    tag_VEK_CERT_INFO sm2 = record(fresh, "sm2");
    CSmartBuffer buffer;
    BYTE data[] = {7};
    EXPECT_EQ(fresh->SetForcePinDialog(TRUE), 0UL);
    EXPECT_EQ(fresh->P1Sign(&sm2, VEK_HASH_ALG_SM3, data, 1, &buffer), 0UL);
    // The key files stay private.
    EXPECT_EQ(vektest::runProcess({"stat", "-c", "%a", root_ + "/tokA/sm2.key"}).output, "600\n");
}

// The configuration makes a write fail during the change, which must then report kFileWriteFailed
// and leave the device as it was.
TEST_F(Pins, FailedKeyWriteLeavesEveryKeyUnderTheOldPin) {
    const std::vector<std::string> keys = {"enc.key", "expired.key", "issued.key", "rsa.key", "sm2.key"};
    std::vector<std::string> before;
    for (const auto& key : keys) before.push_back(vektest::readFile(root_ + "/tokA/" + key));
    const std::string stateBefore = vektest::readFile(root_ + "/tokA/state");
    // The value is passed to writeUiConf as it stands.
    writeUiConf("fail.ChangePinWrite=2\n");
    EXPECT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "1234", "4321"), kFileWriteFailed);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(vektest::readFile(root_ + "/tokA/" + keys[i]), before[i]) << keys[i];
    EXPECT_EQ(vektest::readFile(root_ + "/tokA/state"), stateBefore);
    // grep -c prints the number of names containing "tmp", so "0" means no such file remains in
    // the device directory.
    EXPECT_EQ(vektest::runProcess({"sh", "-c", "ls " + root_ + "/tokA | grep -c tmp"}).output, "0\n")
        << "no temporary is left behind";
    EXPECT_EQ(remaining(), 5);
    // Every key still opens with the old PIN: the first (the PIN's proof) and two signing keys.
    EXPECT_EQ(login("1234"), 0UL);
    writeUiConf("pin=1234\n");
    IVEKDeviceManager* fresh = manager();
    EXPECT_EQ(fresh->SetForcePinDialog(TRUE), 0UL);
    EXPECT_EQ(sign(fresh), 0UL);
    tag_VEK_CERT_INFO sm2 = record(fresh, "sm2");
    CSmartBuffer buffer;
    BYTE data[] = {7};
    EXPECT_EQ(fresh->P1Sign(&sm2, VEK_HASH_ALG_SM3, data, 1, &buffer), 0UL);
    // Neither the failed change nor the logins and signatures after it took a retry.
    EXPECT_EQ(remaining(), 5);
}

TEST_F(Pins, KeyThatTheCurrentPinCannotOpenStopsTheChange) {
    const std::string rsaBefore = vektest::readFile(root_ + "/tokA/rsa.key");
    // Puts tokB's key file in place of sm2.key; the change must stop with kFileReadFailed before
    // rewriting rsa.key.
    vektest::writeFile(root_ + "/tokA/sm2.key", vektest::readFile(root_ + "/tokB/other.key"));
    EXPECT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "1234", "4321"), kFileReadFailed);
    EXPECT_EQ(vektest::readFile(root_ + "/tokA/rsa.key"), rsaBefore);
    // A key that does not open is not counted as a wrong PIN.
    EXPECT_EQ(remaining(), 5);
    EXPECT_EQ(login("1234"), 0UL);
}

// softkey generate checks the PIN, makes the key, then stores it under the device
// lock. The tool is stopped right after its check (its lock file closed) and the PIN
// changed: the store notices, instead of leaving a key under a PIN no longer in use.
TEST_F(Pins, GenerateNoticesAPinChangedAfterItsCheck) {
    const std::string device = root_ + "/tokA";
    // Non-blocking so the draining loop ends once the queue is empty; close-on-exec keeps the
    // descriptor from the tool.
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    // IN_CLOSE_WRITE on the directory reports each file opened for writing there when it is
    // closed.
    ASSERT_GE(inotify_add_watch(inotify, device.c_str(), IN_CLOSE_WRITE), 0);
    const std::string output = dir_.file("generate.out");
    int status = -1;
    std::string name;
    // An RSA key takes long enough that the stopped tool is almost always still making it;
    // when it already holds the lock again, the attempt is dropped and another made.
    for (int attempt = 0; attempt < 5 && status == -1; ++attempt) {
        // A new key name per attempt; the final checks look only at the last one.
        name = "fresh" + std::to_string(attempt);
        char buffer[4096];
        // Drops events left from an earlier attempt, so an old close of state.lock is not taken
        // for this tool's.
        while (read(inotify, buffer, sizeof buffer) > 0) {
        }
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            // The tool's standard output and error go to generate.out, which the final checks
            // search.
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            const std::string softkey = vektest::builtFile("softkey");
            execl(softkey.c_str(), softkey.c_str(), "--dir", root_.c_str(), "generate", "tokA", name.c_str(), "--pin",
                  "1234", "--subject", "CN=Fresh", nullptr);
            // Reached only when execl fails.
            _exit(127);
        }
        bool checked = false;
        // Up to 1000 polls of 10 ms each, about ten seconds.
        for (int waited = 0; waited < 1000 && !checked; ++waited) {
            pollfd fd = {inotify, POLLIN, 0};
            if (poll(&fd, 1, 10) <= 0) continue;
            const ssize_t length = read(inotify, buffer, sizeof buffer);
            // Events have variable length: each is the fixed header followed by len bytes of name.
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event with len 0 carries no name and is skipped.
                checked = checked || (event->len && std::string(event->name) == "state.lock");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ASSERT_TRUE(checked) << "the tool never checked the PIN";
        ASSERT_EQ(::kill(tool, SIGSTOP), 0);
        const int lock = open((device + "/state.lock").c_str(), O_RDWR | O_CLOEXEC);
        // If a non-blocking exclusive flock succeeds, the stopped tool does not hold the lock and
        // the PIN can change between its check and its store.
        const bool lockFree = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
        // Closing the descriptor releases the probe's lock before pinOp needs it.
        if (lock >= 0) close(lock);
        if (lockFree) {
            ASSERT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "1234", "4321"), 0UL);
        }
        ::kill(tool, lockFree ? SIGCONT : SIGKILL);
        ASSERT_TRUE(
            vektest::waitFor([&] { return waitpid(tool, &status, WNOHANG) == tool; }, std::chrono::seconds(30)));
        // A killed run does not count: status goes back to -1 and the loop tries again.
        if (!lockFree) status = -1;
    }
    // After five attempts that all found the lock held, status is still -1 and this fails.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << vektest::readFile(output);
    EXPECT_NE(vektest::readFile(output).find("wrong PIN for device 'tokA'"), std::string::npos)
        << vektest::readFile(output);
    EXPECT_FALSE(vektest::fileExists(device + "/" + name + ".key"));
    EXPECT_FALSE(vektest::fileExists(device + "/" + name + ".crt"));
    close(inotify);
}

TEST_F(Pins, ChangedAdminPinReplacesItsVerifier) {
    // init without --admin-pin gives the user PIN to the administrator as well.
    EXPECT_EQ(login("1234", VEK_PIN_CODE_TYPE_ADMIN), 0UL);
    ASSERT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_CHANGE_PIN, "1234", "98765", VEK_PIN_CODE_TYPE_ADMIN), 0UL);
    EXPECT_EQ(login("1234", VEK_PIN_CODE_TYPE_ADMIN), kPinIncorrect);
    EXPECT_EQ(login("98765", VEK_PIN_CODE_TYPE_ADMIN), 0UL);
    // Changing the administrator's PIN leaves the user PIN as it was.
    EXPECT_EQ(login("1234"), 0UL) << "the user PIN is untouched";
}

TEST_F(Pins, LoginBelongsToItsManagerUntilLogout) {
    writeUiConf("");  // no answer: a prompt cancels
    // Not logged in and no answer configured, so the prompt cancels.
    EXPECT_EQ(sign(dm_), kCancelled);
    ASSERT_EQ(login("1234"), 0UL);
    EXPECT_EQ(sign(dm_), 0UL);
    IVEKDeviceManager* other = manager();
    EXPECT_EQ(sign(other), kCancelled) << "a login belongs to its manager, not to the process";
    // The logout goes to the other manager, which never logged in.
    EXPECT_EQ(pinOp(other, VEK_PIN_CODE_OPER_TYPE_LOGOUT, nullptr), 0UL);
    EXPECT_EQ(sign(dm_), 0UL) << "another manager's logout leaves this login alone";
    EXPECT_EQ(dm_->SetForcePinDialog(TRUE), 0UL);
    EXPECT_EQ(sign(dm_), kCancelled) << "a forced dialog asks even when logged in";
    EXPECT_EQ(dm_->SetForcePinDialog(FALSE), 0UL);
    EXPECT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_LOGOUT, nullptr), 0UL);
    // After its own logout the manager prompts again, and the prompt cancels.
    EXPECT_EQ(sign(dm_), kCancelled);
}

TEST_F(Pins, KeptPinSignsUntilCleared) {
    wchar_t pin[] = L"1234";
    wchar_t none[] = L"";
    wchar_t wrong[] = L"1111";
    // Keeps a PIN for the rsa certificate in this manager, so the next signature needs no prompt.
    EXPECT_EQ(dm_->SetPinCode(VEK_PIN_CODE_TYPE_USER, pin, &rsa_), 0UL);
    EXPECT_EQ(sign(dm_), 0UL);
    // An empty PIN clears the kept one: the signature prompts again and the prompt cancels.
    EXPECT_EQ(dm_->SetPinCode(VEK_PIN_CODE_TYPE_USER, none, &rsa_), 0UL);
    EXPECT_EQ(sign(dm_), kCancelled);
    EXPECT_EQ(dm_->SetPinCode(VEK_PIN_CODE_TYPE_USER, wrong, &rsa_), 0UL);
    // A kept wrong PIN is tried like an entered one and takes a retry, 5 to 4.
    EXPECT_EQ(sign(dm_), kPinIncorrect);
    EXPECT_EQ(dm_->GetPinRetryTimes(), 4);
    EXPECT_EQ(sign(manager()), kCancelled) << "a kept PIN belongs to its manager";
}

TEST_F(Pins, PinInformationAndBadRequests) {
    // Zeroed, so a field the call leaves unset cannot pass by chance.
    VEK_PIN_INFO info = {};
    ASSERT_EQ(dm_->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial_.c_str(),
                                            VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, &info),
              0UL);
    EXPECT_EQ(info.PinCodeType, VEK_PIN_CODE_TYPE_USER);
    EXPECT_EQ(info.PinMinLen, 4);
    EXPECT_EQ(info.PinMaxLen, 16);
    EXPECT_EQ(info.MaxRetryCount, 5);
    EXPECT_EQ(info.RemainRetryCount, 5);
    // "0102" is a serial that no certificate has, even with the right PIN.
    EXPECT_EQ(dm_->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, "0102", VEK_PIN_CODE_TYPE_USER, "1234",
                                            nullptr, nullptr),
              kCertNotFound);
    EXPECT_EQ(dm_->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_LOGIN, nullptr, VEK_PIN_CODE_TYPE_USER, "1234",
                                            nullptr, nullptr),
              kInvalidParameter);
    EXPECT_EQ(dm_->KeyPinCodeHandleByCertSN(VEK_PIN_CODE_OPER_TYPE_GET_PIN_INFO, serial_.c_str(),
                                            VEK_PIN_CODE_TYPE_USER, nullptr, nullptr, nullptr),
              kInvalidParameter);
    EXPECT_EQ(login(nullptr), kInvalidParameter);
    // None of these bad requests takes a retry.
    EXPECT_EQ(pinOp(dm_, VEK_PIN_CODE_OPER_TYPE_UNKNOWN, "1234"), kInvalidParameter);
    EXPECT_EQ(remaining(), 5);
}

TEST_F(Pins, PinsNeverReachTheTraceOrTheJournal) {
    CSmartObjPtr<IVEKCallQueue> journal;
    journal = SoftKeyProvider::shared().newCallQueue();
    journal->Enable(TRUE, TRUE);
    // A prompt is answered with one wrong PIN and a login uses another, so both pass through the
    // code that traces and journals.
    writeUiConf("pin=5793\n");
    EXPECT_EQ(sign(dm_), kPinIncorrect);
    EXPECT_EQ(login("8642"), kPinIncorrect);
    const std::string text = reinterpret_cast<const char*>(journal->Get());
    // The journal does record the PIN call, so the PINs' absence from it means something.
    EXPECT_NE(text.find("KeyPinCodeHandleByCertSN("), std::string::npos) << text;
    for (const char* secret : {"5793", "8642"}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
        EXPECT_EQ(traceLog().find(secret), std::string::npos);
    }
    // The trace does record the prompt, so the PINs' absence from it means something.
    EXPECT_NE(traceLog().find("event=pindialog"), std::string::npos);
}

}  // namespace
