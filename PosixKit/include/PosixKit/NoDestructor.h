// An object that is never destroyed, for what other threads may still use while the
// process exits or a library unloads: the static destructors run then, while those
// threads go on. What it owns stays until the process ends, unless it lets go itself.
#pragma once

#include <new>
#include <utility>

namespace PosixKit {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *get(); }
    T* operator->() { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace PosixKit
