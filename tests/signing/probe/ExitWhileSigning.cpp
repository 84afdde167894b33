// signing_exit_while_signing KEY-XML SERIAL PIN: a thread signs in a loop through
// XQSA_P1SignWithPin while main returns one second after its first signature, as a
// program that ends with a signature in flight. The status is main's: 0, unless the
// first signature failed (1) or did not come within 60 s (3); 2 for wrong arguments.
#include "XQSA.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex mutex;
std::condition_variable firstSigned;
bool signedOnce = false;  // guarded by mutex, as firstCode
int firstCode = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: signing_exit_while_signing KEY-XML SERIAL PIN\n");
        return 2;
    }
    const std::string keyXml = argv[1], serial = argv[2], pin = argv[3];
    std::thread([keyXml, serial, pin] {
        HANDLE handle = XQSA_Initialize(keyXml.c_str());
        for (unsigned long i = 0;; ++i) {
            const std::string data = "signature " + std::to_string(i);
            const int code = handle ? XQSA_P1SignWithPin(handle, serial.c_str(), pin.c_str(), data.c_str(), 0) : -1;
            if (i == 0) {
                std::lock_guard<std::mutex> lock(mutex);
                signedOnce = true;
                firstCode = code;
                firstSigned.notify_all();
            }
        }
    }).detach();

    std::unique_lock<std::mutex> lock(mutex);
    if (!firstSigned.wait_for(lock, std::chrono::seconds(60), [] { return signedOnce; })) return 3;
    if (firstCode != 0) {
        std::fprintf(stderr, "the first signature failed: %d\n", firstCode);
        return 1;
    }
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
