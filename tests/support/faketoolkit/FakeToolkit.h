// A stand-in of the toolkit's XQSA_ interface for suites and fuzz targets that drive
// its callers without a device: the 29 exports the host's dispatcher calls, with the
// toolkit's NULL-handle results, last-error rules and four copy rules of the
// size-query/fetch convention, scripted per test and recording every call.
// It reports a violation (default: message on stderr and abort) when two calls
// overlap or a call names a finalized or unknown handle: the toolkit serves one call
// at a time and a finalized handle is freed memory. Never link it with the real toolkit.
#pragma once

#include "VEKType.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vektest {

// What one export does, beyond the toolkit's own rules. Unset fields keep them.
struct FakeScript {
    // The export's return value. For an action it replaces the outcome (a failure also
    // becomes the last error, as the toolkit does); for a getter it fails the fetch.
    std::optional<int> result;
    std::optional<int> queryResult;     // getters: the size query fails with this code (storing no length)
    std::optional<int> reportedLength;  // getters: the length the size query stores
    std::optional<int> lastError;       // the handle's last error after the call
    std::optional<std::string> text;    // getters: the result text ("" is an empty slot)
    std::optional<int> exists;          // XQSA_CheckCertIsExist: the flag it writes
    std::function<void()> during;       // runs inside the call (a latch, slow work)
};

struct FakeCall {
    std::string function;           // "XQSA_P1Sign"
    HANDLE handle = nullptr;        // as passed; NULL for XQSA_Initialize
    std::vector<std::string> args;  // the other arguments as text; a NULL pointer is "NULL",
                                    // a result buffer "buffer" followed by the length passed in
};

class FakeToolkit {
public:
    static FakeToolkit& instance();

    // Forgets scripts and recorded calls; live handles stay live (finalize them first).
    void reset();
    // The script of one export, by its name ("XQSA_P1Sign"). Set scripts while no call runs.
    FakeScript& script(const std::string& function);
    // Called on every violation, from the calling thread (tests add a failure).
    void setViolationHandler(std::function<void(const std::string& what)> handler);

    std::vector<FakeCall> calls() const;
    std::vector<FakeCall> callsOf(const std::string& function) const;
    // Handles XQSA_Initialize returned, oldest first, and whether each is still live.
    std::vector<HANDLE> createdHandles() const;
    bool isLive(HANDLE handle) const;
    size_t liveCount() const;

    // The state of one toolkit object, for the exports (FakeToolkitExports.cpp).
    struct Object {
        int lastError = 0;
        std::string digest = "SHA1";
        std::string p1Result, p7Result, pinResult, certListCache, pin;
    };

    // One export's run: checks and records it on entry, runs the script's `during`, then
    // holds the fake's lock until it returns, so the exports' bodies never race.
    class Call {
    public:
        Call(const char* function, HANDLE handle, std::vector<std::string> args);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        const FakeScript& script() const { return script_; }
        // The live object the call names; NULL for a NULL, finalized or unknown handle.
        Object* object() { return object_; }
        // A fresh object and its handle (XQSA_Initialize).
        HANDLE create();
        // The object is freed: its handle must not be used again (XQSA_Finalize).
        void destroy();

    private:
        FakeToolkit& fake_;
        HANDLE handle_;
        FakeScript script_;
        Object* object_ = nullptr;
        std::unique_lock<std::mutex> lock_;
    };

private:
    FakeToolkit() = default;
    void violation(const std::string& what);  // with mutex_ held

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::string, FakeScript> scripts_;
    std::vector<FakeCall> calls_;
    std::vector<HANDLE> created_;
    std::map<HANDLE, Object> live_;
    std::function<void(const std::string&)> onViolation_;
    size_t nextHandle_ = 1;  // handle values are never reused, so a stale one is caught
    int inFlight_ = 0;
    std::string runningCall_;  // the call in flight, for the overlap message
};

}  // namespace vektest
