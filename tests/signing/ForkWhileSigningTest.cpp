// A fork while threads sign hands no device lock to the child. Four threads sign on one
// device, and each fork comes the moment /proc/locks shows this process holding that
// device's lock: a child that signs proves the PIN and takes the lock itself (a right PIN
// signs and OpenSSL verifies, a wrong one gives kPinIncorrect), and while an idle child
// lives the parent's threads go on signing. Every wait is bounded.
#include "PinResult.h"
#include "SigningFixture.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace signtest {
namespace {

constexpr int kSigners = 4;
constexpr std::chrono::seconds kLockWait{10};
// A child that signs needs one PIN proof and one key opening; one that hangs waits for
// the lock for good.
constexpr std::chrono::seconds kChildWait{20};
constexpr std::chrono::seconds kSigningWait{10};

// True when /proc/locks shows process `pid` holding a flock on the file `file` describes
// (a waiter's line reads "->" where the lock type stands).
bool holdsFlock(pid_t pid, const struct stat& file) {
    char where[64];
    std::snprintf(where, sizeof where, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    const std::string owner = std::to_string(pid);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, type, mode, access, lockOwner, lockWhere;
        if (fields >> id >> type >> mode >> access >> lockOwner >> lockWhere && type == "FLOCK" && lockOwner == owner &&
            lockWhere == where)
            return true;
    }
    return false;
}

class ForkWhileSigning : public ::testing::Test {
protected:
    void SetUp() override {
        lab_ = std::make_unique<SoftKeyLab>();
        cert_ = lab_->manyRetries();
        for (int i = 0; i < kSigners; ++i) signers_.emplace_back([this] { signUntilStopped(); });
        ASSERT_TRUE(vektest::waitFor([&] { return signatures_ >= kSigners; }, std::chrono::seconds(60)))
            << "the signers did not start";
        ASSERT_EQ(::stat((lab_->dir() + "/" + cert_.device + "/state.lock").c_str(), &lockFile_), 0);
    }

    void TearDown() override {
        stop_ = true;
        for (auto& signer : signers_) signer.join();
        EXPECT_EQ(failures_, 0) << "a signer of the parent failed, first with " << std::hex << firstFailure_;
        lab_.reset();
    }

    // True at the moment a signer holds the device lock (polled without pause: it is
    // held for a short while); false when none took it within kLockWait.
    bool signerHoldsTheLock() const {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (std::chrono::steady_clock::now() < deadline)
            if (holdsFlock(::getpid(), lockFile_)) return true;
        return false;
    }

    // In a forked child: a handle of its own signs once; 0 when the result is the one due.
    int signInChild(bool rightPin, const std::string& data) const {
        Toolkit own(SoftKeyLab::keyXml());
        if (!own) return 10;
        const int code = XQSA_P1SignWithPin(own.get(), cert_.serial.c_str(), rightPin ? cert_.pin.c_str() : "97531864",
                                            data.c_str(), 0);
        if (!rightPin) return static_cast<unsigned>(code) == kPinIncorrect ? 0 : 11;
        return code == 0 && pinResultVerifies(parsedPinResult(own.pinResult().text), data) ? 0 : 12;
    }

    std::unique_ptr<SoftKeyLab> lab_;
    LabCert cert_;
    struct stat lockFile_ {};
    std::atomic<long> signatures_{0};

private:
    void signUntilStopped() {
        Toolkit own(SoftKeyLab::keyXml());
        while (!stop_) {
            const int code = XQSA_P1SignWithPin(own.get(), cert_.serial.c_str(), cert_.pin.c_str(), "parent", 0);
            if (code == 0) {
                ++signatures_;
            } else if (failures_++ == 0) {
                firstFailure_ = static_cast<unsigned>(code);
            }
        }
    }

    std::vector<std::thread> signers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> failures_{0};
    std::atomic<unsigned> firstFailure_{0};
};

TEST_F(ForkWhileSigning, ChildrenThatSignProveThePinAndTakeTheLockThemselves) {
    // The idle children below run in every build.
    if (const char* why = vektest::forkedChildMayHangInAllocator()) GTEST_SKIP() << why;
    constexpr int kChildren = 20;
    int hung = 0, wrong = 0;
    std::string firstWrong;
    for (int child = 0; child < kChildren; ++child) {
        const bool rightPin = child % 2 == 0;
        const std::string data = "child " + std::to_string(child);
        ASSERT_TRUE(signerHoldsTheLock()) << "no signer took the device lock within " << kLockWait.count() << " s";
        const vektest::ProcessResult run = vektest::runInChild([&] { return signInChild(rightPin, data); }, kChildWait);
        if (run.timedOut) {
            ++hung;
        } else if (!run.exited || run.exitCode != 0) {
            if (wrong++ == 0) firstWrong = data + ": exit code " + std::to_string(run.exitCode);
        }
    }
    EXPECT_EQ(hung, 0) << hung << " of " << kChildren << " children hung for " << kChildWait.count() << " s";
    EXPECT_EQ(wrong, 0) << wrong << " children got another result; " << firstWrong;
}

TEST_F(ForkWhileSigning, WhileAnIdleChildLivesTheParentKeepsSigning) {
    constexpr int kChildren = 8;
    int stalled = 0;
    for (int child = 0; child < kChildren; ++child) {
        int gate[2];
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        ASSERT_TRUE(signerHoldsTheLock()) << "no signer took the device lock within " << kLockWait.count() << " s";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Idle until the parent closes the gate (or ends).
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(gate[0]);
        ASSERT_GT(pid, 0);
        const long before = signatures_;
        stalled += !vektest::waitFor([&] { return signatures_ >= before + 2 * kSigners; }, kSigningWait);
        ::close(gate[1]);
        const vektest::ProcessResult ended = vektest::waitForExit(pid, std::chrono::seconds(10));
        EXPECT_EQ(ended.exitCode, 0) << "idle child " << child;
    }
    EXPECT_EQ(stalled, 0) << stalled << " of " << kChildren << " idle children stopped the parent's signing for "
                          << kSigningWait.count() << " s";
}

}  // namespace
}  // namespace signtest
