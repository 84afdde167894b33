// Secrets leave nothing behind: every byte a Secret ever held is zero once it is
// gone, cleared or assigned over, also when an exception passes between its
// creation and its use; a wiped string leaves nothing in the blocks it grew out of;
// the stack below a frame holds nothing of the calls it made once it is wiped. The
// bytes are observed in memory the test owns (an arena that never frees, the test's
// own stack), so nothing reads freed memory.
#include "PosixKit/Secret.h"
#include "PosixKit/Utf8.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Hands out blocks and never takes them back; both the Secret objects (inline
// buffer) and their heap blocks live here.
class Arena {
public:
    static Arena& Instance() {
        static Arena arena;
        return arena;
    }
    void* Allocate(size_t bytes) {
        const size_t start = (used_ + 15) / 16 * 16;
        if (start + bytes > sizeof buffer_) throw std::bad_alloc();
        used_ = start + bytes;
        return buffer_ + start;
    }
    bool Holds(const void* bytes, size_t size) const {
        return std::string_view(reinterpret_cast<const char*>(buffer_), used_)
                   .find(std::string_view(static_cast<const char*>(bytes), size)) != std::string_view::npos;
    }
    void Reset() {
        std::memset(buffer_, 0, sizeof buffer_);
        used_ = 0;
    }

private:
    alignas(16) unsigned char buffer_[64 * 1024];
    size_t used_ = 0;
};

template <typename T>
struct ArenaAllocator {
    using value_type = T;
    ArenaAllocator() = default;
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(Arena::Instance().Allocate(n * sizeof(T))); }
    void deallocate(T*, size_t) {}
    template <typename U>
    bool operator==(const ArenaAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const ArenaAllocator<U>&) const {
        return false;
    }
};

using ArenaSecret = PosixKit::BasicSecret<char, ArenaAllocator<char>>;

// Made in the arena and destroyed when the scope ends, as an automatic object is.
class ScopedArenaSecret {
public:
    explicit ScopedArenaSecret(std::string_view text)
        : secret_(new (Arena::Instance().Allocate(sizeof(ArenaSecret))) ArenaSecret(text)) {}
    ~ScopedArenaSecret() { secret_->~ArenaSecret(); }
    ScopedArenaSecret(const ScopedArenaSecret&) = delete;
    ScopedArenaSecret& operator=(const ScopedArenaSecret&) = delete;
    ArenaSecret& operator*() { return *secret_; }

private:
    ArenaSecret* secret_;
};

bool ArenaHolds(std::string_view text) { return Arena::Instance().Holds(text.data(), text.size()); }

const char kShortPin[] = "731592";                                          // inside the string object
const char kLongPin[] = "a pass phrase far longer than any inline buffer";  // in a heap block
const char kOther[] = "another secret, long enough to need its own block";

enum class Between { kUse, kThrow, kAssignOver, kMoveAway };

struct SecretCase {
    const char* name;
    const char* pin;
    Between between;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

const SecretCase kCases[] = {
    {"ShortPinUsed", kShortPin, Between::kUse},
    {"LongPinUsed", kLongPin, Between::kUse},
    {"ShortPinThrowBeforeUse", kShortPin, Between::kThrow},
    {"LongPinThrowBeforeUse", kLongPin, Between::kThrow},
    {"ShortPinAssignedOver", kShortPin, Between::kAssignOver},
    {"LongPinAssignedOver", kLongPin, Between::kAssignOver},
    {"ShortPinMovedAway", kShortPin, Between::kMoveAway},
    {"LongPinMovedAway", kLongPin, Between::kMoveAway},
};

class SecretWipe : public ::testing::TestWithParam<SecretCase> {
protected:
    void SetUp() override { Arena::Instance().Reset(); }
};

TEST_P(SecretWipe, NothingLeftAfterTheScope) {
    const SecretCase& c = GetParam();
    try {
        ScopedArenaSecret secret(c.pin);
        ASSERT_TRUE(ArenaHolds(c.pin));  // the observation sees the bytes while they live
        switch (c.between) {
            case Between::kUse:
                EXPECT_EQ(std::string((*secret).CStr()), c.pin);
                break;
            case Between::kThrow:
                throw std::runtime_error("failed between creation and use");
            case Between::kAssignOver:
                *secret = ArenaSecret(kOther);
                EXPECT_FALSE(ArenaHolds(c.pin));  // wiped before the new text took its place
                break;
            case Between::kMoveAway: {
                ScopedArenaSecret taker("");
                *taker = std::move(*secret);
                EXPECT_EQ(std::string((*taker).CStr()), c.pin);
                break;
            }
        }
    } catch (const std::runtime_error&) {
        EXPECT_EQ(c.between, Between::kThrow);
    }
    EXPECT_FALSE(ArenaHolds(c.pin));
    EXPECT_FALSE(ArenaHolds(kOther));
}

INSTANTIATE_TEST_SUITE_P(Kit, SecretWipe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.name; });

TEST(SecretWipe, ClearWipesWhileTheObjectLives) {
    Arena::Instance().Reset();
    ScopedArenaSecret secret(kLongPin);
    (*secret).Clear();
    EXPECT_TRUE((*secret).Empty());
    EXPECT_FALSE(ArenaHolds(kLongPin));
}

template <typename Allocator>
using ArenaString = std::basic_string<char, std::char_traits<char>, Allocator>;

// A request read in pieces, the PIN among them: every piece makes the string grow into
// a new block and give the old one back.
template <typename Allocator>
void readRequestInPieces() {
    ArenaString<Allocator> request("POST / HTTP/1.1\r\n\r\nsetpincode:{\"pincode\":\"");
    request += kLongPin;
    for (int piece = 0; piece < 8; ++piece) request += std::string(64 << piece, ' ');
    ASSERT_TRUE(ArenaHolds(kLongPin));
}

TEST(SecretWipe, AWipedStringLeavesNothingInTheBlocksItGrewOutOf) {
    Arena::Instance().Reset();
    readRequestInPieces<ArenaAllocator<char>>();
    EXPECT_TRUE(ArenaHolds(kLongPin)) << "a plain string leaves its old blocks as they were";

    Arena::Instance().Reset();
    readRequestInPieces<PosixKit::WipingAllocator<char, ArenaAllocator<char>>>();
    EXPECT_FALSE(ArenaHolds(kLongPin));
}

// Copies `secret` into a local buffer and tells where it was; the frame is gone when
// this returns, its bytes stay where they were.
__attribute__((noinline)) void leaveOnStack(const char* secret, uintptr_t* at) {
    volatile char buffer[64] = {};
    for (size_t i = 0; secret[i] != '\0' && i < sizeof buffer; ++i) buffer[i] = secret[i];
    *at = reinterpret_cast<uintptr_t>(&buffer[0]);
}

// The same one frame deeper, below a frame larger than stackHolds ever takes.
__attribute__((noinline)) void leaveDeepOnStack(const char* secret, uintptr_t* at) {
    volatile char above[1024] = {};
    leaveOnStack(secret, at);
    (void)above[0];
}

__attribute__((noinline)) bool stackHolds(uintptr_t at, const char* secret) {
    const volatile char* bytes = reinterpret_cast<const volatile char*>(at);
    for (size_t i = 0; secret[i] != '\0'; ++i)
        if (bytes[i] != secret[i]) return false;
    return true;
}

TEST(SecretWipe, WipeStackClearsWhatReturnedCallsLeftBelowTheFrame) {
    uintptr_t at = 0;
    leaveDeepOnStack(kShortPin, &at);
    const bool left = stackHolds(at, kShortPin);
    PosixKit::WipeStack(16 * 1024);
    const bool wiped = !stackHolds(at, kShortPin);
    EXPECT_TRUE(left) << "the frames of returned calls keep their bytes";
    EXPECT_TRUE(wiped);
}

struct ConversionCase {
    const char* name;
    const wchar_t* wide;
    const char* utf8;
    const wchar_t* widenedBack;  // the wide text read back from utf8
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

const ConversionCase kConversions[] = {
    {"Digits", L"123456", "123456", L"123456"},
    {"Chinese", L"\x5bc6\x7801", "\xe5\xaf\x86\xe7\xa0\x81", L"\x5bc6\x7801"},
    {"BeyondUnicode", L"a\x110000", "a\xef\xbf\xbd", L"a\xfffd"},
    {"FourByteCharacter", L"\x1f511", "\xf0\x9f\x94\x91", L"\x1f511"},
};

class SecretConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SecretConversion, BothWaysSizedOnce) {
    const ConversionCase& c = GetParam();
    const PosixKit::Secret narrow = PosixKit::NarrowUtf8Secret(c.wide);
    EXPECT_EQ(narrow.Str(), c.utf8);
    EXPECT_EQ(PosixKit::NarrowUtf8(c.wide), c.utf8);
    const PosixKit::WideSecret wide = PosixKit::WidenUtf8Secret(c.utf8);
    EXPECT_EQ(wide.Str(), c.widenedBack);
    EXPECT_EQ(PosixKit::WidenUtf8(c.utf8), c.widenedBack);
}

INSTANTIATE_TEST_SUITE_P(Kit, SecretConversion, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.name; });

TEST(SecretConversion, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(PosixKit::WidenUtf8Secret("a\xff"
                                        "b\xe5\xaf")
                  .Str(),
              L"a\xfffd"
              L"b\xfffd\xfffd");
}

bool convertsInCUtf8(const char* text) {
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t previous = uselocale(utf8);
    const bool converts = std::mbstowcs(nullptr, text, 0) != static_cast<size_t>(-1);
    uselocale(previous);
    freelocale(utf8);
    return converts;
}

// What the C.UTF-8 locale refuses to convert is not UTF-8 here either.
TEST(SecretConversion, OnlyWellFormedUtf8IsUtf8) {
    const struct {
        const char* text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"1234", true},
        {"\xe5\xaf\x86\xe7\xa0\x81", true},
        {"\xf0\x9f\x94\x91", true},
        {"\xef\xbf\xbd", true},
        {"\xff", false},
        {"1234\x80", false},
        {"\xe5\xaf", false},
        {"\xc0\xb1", false},
        {"\xed\xa0\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(PosixKit::IsUtf8(c.text), c.utf8);
        EXPECT_EQ(convertsInCUtf8(c.text), c.utf8);
    }
    // Beyond U+10FFFF, which the C library still converts.
    EXPECT_FALSE(PosixKit::IsUtf8("\xf4\x90\x80\x80"));
}

TEST(SecretConversion, LongSecretIsAllocatedAtItsExactSize) {
    const std::wstring wide(100, L'\x5bc6');
    const PosixKit::Secret narrow = PosixKit::NarrowUtf8Secret(wide.c_str());
    EXPECT_EQ(narrow.Size(), 300u);
    EXPECT_EQ(narrow.Str().capacity(), narrow.Size());  // measured first: no growth left a copy
}

}  // namespace
