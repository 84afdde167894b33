// UTF-8 <-> wide (UTF-32: wchar_t is 4 bytes on every target) text, with no locale
// involved, so any thread may call. Invalid UTF-8 bytes and wide values beyond
// U+10FFFF become U+FFFD. Each result is measured first and allocated once.
#pragma once

#include "PosixKit/Secret.h"

#include <string>
#include <string_view>

namespace PosixKit {

// True when every byte belongs to a well-formed UTF-8 character (shortest form, no
// surrogate, at most U+10FFFF).
bool IsUtf8(std::string_view text);

std::string NarrowUtf8(const wchar_t* text);  // NULL gives ""
std::wstring WidenUtf8(std::string_view text);

// The same for secrets: no unwiped intermediate copy is made.
Secret NarrowUtf8Secret(const wchar_t* text);
WideSecret WidenUtf8Secret(std::string_view text);

}  // namespace PosixKit
