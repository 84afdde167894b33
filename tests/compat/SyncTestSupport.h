// Helpers shared by the thread and synchronisation tests: elapsed-time measurement,
// unique semaphore names, and a SIGUSR1 handler that counts deliveries.
#pragma once

#include "TestSupport.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vektest {

inline long long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A semaphore name no other test or run uses.
inline std::string uniqueSemaphoreName(const char* purpose) {
    static std::atomic<int> counter{0};
    return "/vektest." + std::string(purpose) + "." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1));
}

// Installs a counting SIGUSR1 handler without SA_RESTART for its lifetime, so a
// delivered signal interrupts whatever blocking call the target thread is in.
class SignalCounter {
public:
    SignalCounter() {
        count().store(0);
        struct sigaction action = {};
        action.sa_handler = [](int) { count().fetch_add(1); };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~SignalCounter() { sigaction(SIGUSR1, &previous_, nullptr); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    static std::atomic<int>& count() {
        static std::atomic<int> delivered{0};
        return delivered;
    }

    // Sends up to `signals` SIGUSR1s to `target`, each one handled before the next goes
    // out, about 20 ms apart, and stops once `targetDone` holds. Returns how many were
    // handled while the target was still busy.
    static int deliver(pthread_t target, int signals, const std::atomic<bool>& targetDone) {
        int handled = 0;
        for (int i = 0; i < signals && !targetDone.load(); ++i) {
            const int before = count().load();
            if (pthread_kill(target, SIGUSR1) != 0) break;
            waitFor([&] { return count().load() > before || targetDone.load(); }, std::chrono::seconds(1));
            if (count().load() > before && !targetDone.load()) ++handled;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return handled;
    }

private:
    struct sigaction previous_;
};

}  // namespace vektest
