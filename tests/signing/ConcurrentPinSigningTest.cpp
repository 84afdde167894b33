// Threads signing by serial number and PIN at once, each on its own toolkit handle: every
// call logs in, signs and logs out on its own device manager, so no thread's logout ends
// another's login and sends it to the PIN dialog. Right and wrong PINs mixed among them
// give each call the code it would get alone, every right PIN a signature OpenSSL
// verifies, and the retry counters exactly what the wrong PINs left.
#include "PinResult.h"
#include "SigningFixture.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace signtest {
namespace {

// What one call gave, kept for the checks after every thread ended.
struct Call {
    const LabCert* cert = nullptr;
    bool rightPin = false;
    std::string data;
    int code = 0;
    std::string result;  // the JSON text
};

TEST_F(SigningTest, ThreadsSigningWithRightAndWrongPinsGetWhatEachCallWouldAlone) {
    constexpr int kThreads = 16;
    constexpr int kCallsEach = 20;
    // Mostly right PINs, one in five wrong, on a device that takes 255 wrong ones; the
    // last call of every thread gives a wrong PIN to a device that locks after 3.
    const LabCert& busy = lab().manyRetries();
    const LabCert& locking = lab().sm2();
    lab().cancelDialog();  // a dialog would fail the call, and is counted
    const std::string keyXml = lab().keyXml();

    std::mutex mutex;
    std::condition_variable ready;
    int waiting = 0;
    std::vector<std::vector<Call>> calls(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Toolkit own(keyXml);
            if (!own) return;
            // All threads start signing together, so their calls interleave.
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                ready.notify_all();
                ready.wait(lock, [&] { return waiting == kThreads; });
            }
            for (int i = 0; i < kCallsEach; ++i) {
                Call call;
                call.cert = i == kCallsEach - 1 ? &locking : &busy;
                call.rightPin = call.cert == &busy && (t + i) % 5 != 0;
                call.data = "thread " + std::to_string(t) + " call " + std::to_string(i);
                const std::string pin = call.rightPin ? call.cert->pin : "97531864";
                call.code = XQSA_P1SignWithPin(own.get(), call.cert->serial.c_str(), pin.c_str(), call.data.c_str(), 0);
                call.result = own.pinResult().text;
                calls[t].push_back(call);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    int wrongOnBusy = 0, incorrectOnLocking = 0, lockedOnLocking = 0;
    for (const auto& thread : calls) {
        ASSERT_EQ(thread.size(), static_cast<size_t>(kCallsEach)) << "a thread had no handle";
        for (const Call& call : thread) {
            const Json::Value result = parsedPinResult(call.result);
            if (call.rightPin) {
                ASSERT_EQ(call.code, 0) << call.data;
                EXPECT_EQ(result["result"].asInt(), 0);
                EXPECT_TRUE(pinResultVerifies(result, call.data)) << call.data;
            } else {
                EXPECT_EQ(result["result"].asInt(), -1) << call.result;
                EXPECT_EQ(result["remainretrycount"].asInt(), -1) << call.result;
                if (call.cert == &busy) {
                    EXPECT_EQ(static_cast<unsigned>(call.code), kPinIncorrect) << call.data;
                    ++wrongOnBusy;
                } else {
                    incorrectOnLocking += static_cast<unsigned>(call.code) == kPinIncorrect;
                    lockedOnLocking += static_cast<unsigned>(call.code) == kPinLocked;
                }
            }
        }
    }
    EXPECT_EQ(incorrectOnLocking, 2) << "3 retries: two wrong PINs are counted, the third locks";
    EXPECT_EQ(lockedOnLocking, kThreads - 2);
    EXPECT_EQ(lab().retriesLeft(locking), 0);
    EXPECT_EQ(static_cast<unsigned>(XQSA_P1SignWithPin(handle(), locking.serial.c_str(), locking.pin.c_str(), "x", 0)),
              kPinLocked);
    EXPECT_EQ(lab().dialogsShown(), 0) << "a right PIN was given on every call";

    // A right PIN is proved again only after a wrong one changed the device's state.
    EXPECT_EQ(lab().pinChecks(busy, "wrong"), wrongOnBusy);
    EXPECT_LE(lab().pinChecks(busy, "right"), wrongOnBusy + 1);
    EXPECT_GE(lab().retriesLeft(busy), 255 - wrongOnBusy);
    ASSERT_EQ(XQSA_P1SignWithPin(handle(), busy.serial.c_str(), busy.pin.c_str(), "x", 0), 0);
    EXPECT_EQ(lab().retriesLeft(busy), 255);
}

}  // namespace
}  // namespace signtest
