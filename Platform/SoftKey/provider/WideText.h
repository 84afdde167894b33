// UTF-8 <-> UTF-32 wide text for the records, through the POSIX kit (wchar_t is 4 bytes).
// Invalid UTF-8 bytes become U+FFFD; no locale is involved, so any thread may call.
#pragma once

#include <string>

namespace softkey {

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const wchar_t* text);
bool equalsNoCase(const std::string& a, const std::string& b);  // ASCII case only

}  // namespace softkey
