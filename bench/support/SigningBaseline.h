// What the signing benchmarks share: a software-key device whose dialog answers pick
// its one RSA-2048 signing certificate at once, and the baseline every road to a
// signature is measured against.
#pragma once

#include "SoftKeyStore.h"
#include "ToolkitCalls.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace vekbench {

// The device's PIN.
extern const char kSignerPin[];

class SigningDevice {
public:
    // `storeName` keeps the devices of different programs apart.
    explicit SigningDevice(const std::string& storeName);

    // The signing certificate's serial number, as XQSA_P1SignWithPin takes it.
    std::string serial() const { return store_.serialOf("bench", "signer"); }
    // Its key file (PKCS#8 PEM encrypted with kSignerPin).
    std::string keyFile() const { return store_.file("bench/signer.key"); }

private:
    vektest::SoftKeyStore store_;
};

// XQSA_P1Sign with SHA256, then the size query and the fetch, on a toolkit handle of its
// own opened on the software key.
class DirectSigner {
public:
    DirectSigner();
    // False when the toolkit could not be opened or set up.
    bool ready() const { return ready_; }
    // The signature's base64 text; "" when a call failed, with `failed` naming it.
    std::string sign(const std::string& text, const char** failed);

private:
    vektest::Toolkit toolkit_;
    bool ready_;
};

// The baseline: XQSA_P1Sign of `text` with SHA256, then the size query and the fetch, on
// a toolkit handle of its own. With `idleBefore`, the thread sleeps that long before each
// call, as a server's does between requests, and only the calls are timed (manual time).
void RunDirectP1Sign(benchmark::State& state, const std::string& text,
                     std::chrono::microseconds idleBefore = std::chrono::microseconds(0));

}  // namespace vekbench
