// Reference counting shared by every provider object: a new object has count 0, the
// caller's first AddRef owns it and the Release that reaches 0 deletes it. The number of
// live objects is kept for the test hook. AddRef and Release may run on any thread.
#pragma once

#include "SmartObject.h"

#include <atomic>

namespace softkey {

std::atomic<long>& liveProviderObjects();

template <typename Interface>
class ProviderObject : public Interface {
public:
    ProviderObject() { ++liveProviderObjects(); }
    virtual ~ProviderObject() { --liveProviderObjects(); }
    ProviderObject(const ProviderObject&) = delete;
    ProviderObject& operator=(const ProviderObject&) = delete;

    void Destroy() override { delete this; }
    ULONG AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG Release() override {
        const long left = --references_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }

private:
    std::atomic<long> references_{0};
};

}  // namespace softkey
