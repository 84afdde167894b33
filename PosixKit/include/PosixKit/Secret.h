// Secrets (PINs) in memory: a string that overwrites its characters when it goes
// away, is cleared or is assigned over, also when an exception passes. Its storage
// is sized once from the text it is made of, so no growth leaves a copy behind in a
// freed block. One thread per object.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace PosixKit {

// Overwrites `size` bytes with zeros in a way the compiler may not drop as a dead store.
void Wipe(void* data, size_t size);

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
