/*
 * Formats each line in two vsnprintf passes, measuring on a copied va_list first, then hands it to
 * the installed sink or to VEK_LOG_INFO as a wide string.
 */
#include "UpdateLog.h"

#include "DebugLogMgr.h"
#include "PosixKit/Utf8.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

UpdateLogSink& Sink() {
    static UpdateLogSink sink;
    return sink;
}

}  // namespace

void SetUpdateLogSink(UpdateLogSink sink) { Sink() = std::move(sink); }

void UpdateLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length from a failed format gives an empty line.
    std::vector<char> line(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    const std::string text(line.data());
    if (Sink()) {
        Sink()(text);
        return;
    }
    VEK_LOG_INFO(L"%s", PosixKit::WidenUtf8(text).c_str());
}

std::string Shown(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (unsigned char c : text) {
        // A line feed becomes "\x0a"; bytes from 0x80 up pass unchanged, so UTF-8 text stays
        // readable.
        if (c < 0x20 || c == 0x7f) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xf];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string ShownUrl(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return Shown(url);
    const size_t hostStart = scheme + 3;
    const size_t authorityEnd = url.find_first_of("/?#", hostStart);
    const size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd - 1);
    if (at == std::string::npos || at < hostStart) return Shown(url);
    return Shown(url.substr(0, hostStart) + "***" + url.substr(at));
}
