#include "FakeToolkit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vektest {

FakeToolkit& FakeToolkit::instance() {
    // A function-local static, so every export and every test share one instance, built on first
    // use.
    static FakeToolkit fake;
    return fake;
}

// created_, live_ and nextHandle_ survive a reset, so handle values keep growing from one test to
// the next.
void FakeToolkit::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.clear();
    calls_.clear();
}

FakeScript& FakeToolkit::script(const std::string& function) {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates an empty script on first use, and std::map keeps the returned reference
    // valid while other names are added.
    return scripts_[function];
}

void FakeToolkit::setViolationHandler(std::function<void(const std::string& what)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    onViolation_ = std::move(handler);
}

std::vector<FakeCall> FakeToolkit::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<FakeCall> FakeToolkit::callsOf(const std::string& function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeCall> found;
    for (const FakeCall& call : calls_)
        if (call.function == function) found.push_back(call);
    return found;
}

std::vector<HANDLE> FakeToolkit::createdHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

bool FakeToolkit::isLive(HANDLE handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(handle) != 0;
}

size_t FakeToolkit::liveCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

// Runs with mutex_ held, on the calling thread, so a handler must not call the accessors above,
// which lock the same mutex.
void FakeToolkit::violation(const std::string& what) {
    if (onViolation_) {
        onViolation_(what);
        return;
    }
    std::fprintf(stderr, "fake toolkit: %s\n", what.c_str());
    std::abort();
}

FakeToolkit::Call::Call(const char* function, HANDLE handle, std::vector<std::string> args)
    : fake_(FakeToolkit::instance()), handle_(handle), lock_(fake_.mutex_) {
    // inFlight_ can already be nonzero only while another call has released the lock to run its
    // during hook, which is how an overlapping call is caught.
    if (fake_.inFlight_++ != 0)
        fake_.violation(std::string(function) + " overlaps " + fake_.runningCall_ + " (one call at a time)");
    fake_.runningCall_ = function;
    if (handle && !fake_.live_.count(handle))
        fake_.violation(std::string(function) + " with a finalized or unknown handle");
    fake_.calls_.push_back(FakeCall{function, handle, std::move(args)});
    auto found = fake_.scripts_.find(function);
    // The script is copied, so edits made while this call runs do not change it.
    if (found != fake_.scripts_.end()) script_ = found->second;
    if (script_.during) {
        lock_.unlock();
        script_.during();
        lock_.lock();
    }
    // Looked up after during runs, because another call may have finalized the handle while the
    // lock was released.
    auto live = fake_.live_.find(handle);
    object_ = live == fake_.live_.end() ? nullptr : &live->second;
}

FakeToolkit::Call::~Call() {
    // This body runs before lock_ is released, so the scripted last error overrides whatever the
    // export set; after destroy() object_ is null and nothing is written.
    if (object_ && script_.lastError) object_->lastError = *script_.lastError;
    --fake_.inFlight_;
}

HANDLE FakeToolkit::Call::create() {
    // The first handle is 0x100010 and the next is 0x100020; values are never zero and never
    // repeat, because nextHandle_ only grows.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x100000 + 0x10 * fake_.nextHandle_++));
    fake_.created_.push_back(handle);
    object_ = &fake_.live_[handle];
    return handle;
}

void FakeToolkit::Call::destroy() {
    fake_.live_.erase(handle_);
    object_ = nullptr;
}

}  // namespace vektest
