// Java's UTF-16 text and the platform's wide text (one UTF-32 code point per wchar_t),
// converted both ways by pure functions: no JNI, no locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

static_assert(sizeof(wchar_t) == 4, "wide text holds one code point per character");

// Combines each surrogate pair into one character. False, with `wide` emptied, for
// text holding U+0000 or a surrogate without its partner: no wide C string says that.
bool Utf16ToWide(const uint16_t* units, size_t count, std::wstring& wide);

// One code unit per character up to U+FFFF, a surrogate pair above it; a value past
// U+10FFFF, which no UTF-16 text can hold, becomes U+FFFD.
std::vector<uint16_t> WideToUtf16(const wchar_t* text, size_t length);
