// Threads signing with a PIN at once, each on its own toolkit handle: every call logs
// in, signs and logs out on its own device manager, so no thread's logout can end
// another's login and send it to the PIN dialog.
#include "SigningFixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace signtest {
namespace {

TEST_F(SigningTest, ThreadsSigningWithAPinOnTheirOwnHandlesNeverFallBackToTheDialog) {
    // 16 threads as in the field report; 4 calls each (not 20) keep the sanitizer build short,
    // and the old per-process login failed about one call in ten.
    constexpr int kThreads = 16;
    constexpr int kCallsEach = 4;
    const LabCert& cert = lab().sm2();
    lab().cancelDialog();  // a dialog would fail the call, and is counted
    const std::string keyXml = lab().keyXml();

    std::mutex mutex;
    std::condition_variable ready;
    int waiting = 0;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Toolkit own(keyXml);
            if (!own) {
                ++failures;
                return;
            }
            // All threads start signing together, so their logins and logouts interleave.
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                ready.notify_all();
                ready.wait(lock, [&] { return waiting == kThreads; });
            }
            for (int call = 0; call < kCallsEach; ++call) {
                if (XQSA_P1SignWithPin(own.get(), cert.serial.c_str(), cert.pin.c_str(), "data", 0) != 0) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lab().dialogsShown(), 0) << "a right PIN was given on every call";
}

}  // namespace
}  // namespace signtest
