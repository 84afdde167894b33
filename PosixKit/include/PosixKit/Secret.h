// Secrets (PINs) in memory: a string that overwrites its characters when it goes
// away, is cleared or is assigned over, also when an exception passes. Its storage
// is sized once from the text it is made of, so no growth leaves a copy behind in a
// freed block. For text that may carry a secret and is built as it arrives (a
// request), an allocator that wipes every block it takes back; for what calls leave
// on a thread's stack, a wipe of the stack below the caller. One thread per object.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace PosixKit {

// Overwrites `size` bytes with zeros in a way the compiler may not drop as a dead store.
void Wipe(void* data, size_t size);

// Overwrites the `size` bytes of the calling thread's stack right below the caller's
// frame, where the calls it made kept their locals. Called by the frame that made them,
// once they returned; `size` must stay well within the thread's stack.
void WipeStack(size_t size);

// Hands out `Base`'s blocks and wipes each one whole before it goes back, so a
// container that grows or goes leaves nothing of what it held in freed memory.
template <typename T, typename Base = std::allocator<T>>
struct WipingAllocator : Base {
    template <typename U>
    struct rebind {
        using other = WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    WipingAllocator() = default;
    template <typename U, typename OtherBase>
    WipingAllocator(const WipingAllocator<U, OtherBase>& other) noexcept : Base(other) {}
    void deallocate(T* block, size_t count) {
        Wipe(block, count * sizeof(T));
        Base::deallocate(block, count);
    }
};

// Bytes received or built that may carry a secret. What fits the object's own storage
// (at most 15 characters) lives wherever the object lives.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

template <typename Char, typename Allocator = std::allocator<Char>>
class BasicSecret {
public:
    using Text = std::basic_string<Char, std::char_traits<Char>, Allocator>;

    BasicSecret() = default;
    explicit BasicSecret(std::basic_string_view<Char> text) : text_(text.data(), text.size()) {}
    // `length` zero characters, to be filled through Data().
    static BasicSecret OfLength(size_t length) { return BasicSecret(length, Char()); }
    BasicSecret(const BasicSecret&) = default;
    BasicSecret(BasicSecret&&) noexcept = default;  // what stays in the source is wiped with it
    BasicSecret& operator=(const BasicSecret& other) {
        if (this != &other) {
            Clear();
            text_ = other.text_;
        }
        return *this;
    }
    BasicSecret& operator=(BasicSecret&& other) noexcept {
        if (this != &other) {
            Clear();
            text_ = std::move(other.text_);
        }
        return *this;
    }
    ~BasicSecret() { Clear(); }

    const Text& Str() const { return text_; }
    const Char* CStr() const { return text_.c_str(); }
    Char* Data() { return &text_[0]; }
    size_t Size() const { return text_.size(); }
    bool Empty() const { return text_.empty(); }

    // Wipes the whole storage, not only the characters in use, and empties the text.
    void Clear() {
        Wipe(&text_[0], text_.capacity() * sizeof(Char));
        text_.clear();
    }

private:
    BasicSecret(size_t length, Char fill) : text_(length, fill) {}

    Text text_;
};

using Secret = BasicSecret<char>;
using WideSecret = BasicSecret<wchar_t>;

}  // namespace PosixKit
