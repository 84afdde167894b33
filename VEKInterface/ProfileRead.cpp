// Reading profile values. Each call has its own line and value buffers, so
// concurrent readers never see each other's values.
#include "VEKInterface.h"

#include "PosixKit/SharedOpen.h"
#include "ProfileScan.h"

#include <fcntl.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Size of each call's value buffer and the largest value getkeyvalue may write. The int and wide
// readers pass one less than this as the size, so a terminator always stays in their buffers.
constexpr DWORD kValueBuffer = 8192;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// Copies min(length, nSize) bytes and returns that count, writing no terminator. For example, a
// 10-byte value with nSize 4 copies 4 bytes and returns 4.
DWORD copyOut(const char* text, size_t length, LPSTR out, DWORD nSize) {
    const size_t n = std::min<size_t>(length, nSize);
    std::memcpy(out, text, n);
    return n;
}

}  // namespace

// Returns the first value of the key in the first matching section that getkeyvalue reports as
// non-empty, or else lpDefault. An unopenable file or any exception returns 0 rather than the
// default.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
    if (!lpReturnedString || !lpFileName || nSize == 0) return 0;
    try {
        // A FIFO or device in the profile's place reads as a missing file, never blocks.
        std::unique_ptr<FILE, FileCloser> file(
            PosixKit::StreamFromFd(PosixKit::OpenRegularFile(lpFileName, O_RDONLY), "r"));
        if (!file) return 0;
        vek::ProfileLineReader lines(file.get());
        vek::ProfileKeySearch search(lpAppName, lpKeyName);
        std::string line;
        std::vector<char> value(kValueBuffer);
        size_t raw = 0;
        // The loop ends at the end of the file, or when feed reports SectionEnd. feed only reports
        // SectionEnd after the wanted section has started, so a later section of the same name is
        // never read.
        while (lines.next(line, raw)) {
            const auto step = search.feed(line.c_str());
            if (step == vek::ProfileKeySearch::Step::SectionEnd) break;
            if (step != vek::ProfileKeySearch::Step::KeyLine) continue;
            // Empty values and values marked as continued are passed over.
            const int n = getkeyvalue(line.c_str(), value.data(), kValueBuffer);
            // With duplicate keys, a later line is used only when the earlier ones gave no value.
            if (n > 0) return copyOut(value.data(), static_cast<size_t>(n), lpReturnedString, nSize);
        }
    } catch (...) {
        return 0;
    }
    // Reached when the key is absent or has no usable value. A NULL default returns 0 and leaves
    // the buffer untouched.
    return lpDefault ? copyOut(lpDefault, std::strlen(lpDefault), lpReturnedString, nSize) : 0;
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
    if (!lpAppName || !lpKeyName || !lpFileName) return static_cast<UINT>(nDefault);
    // Zero-filled because copyOut writes no terminator; the bytes after the copied value end the
    // text for atoi.
    char value[kValueBuffer] = {};
    // One byte short of the buffer keeps a terminator after the longest value.
    if (GetPrivateProfileStringA(lpAppName, lpKeyName, nullptr, value, kValueBuffer - 1, lpFileName) == 0) {
        return static_cast<UINT>(nDefault);
    }
    // atoi gives 0 for text that is not a number. A negative value wraps in the cast: "-1" becomes
    // 0xFFFFFFFF.
    return static_cast<UINT>(std::atoi(value));
}

// Narrows all four texts, reads with GetPrivateProfileStringA, then widens the result into the
// caller's buffer and returns what MultiByteToWideChar reports.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) return 0;
    try {
        toMultiByte app(lpAppName, nullptr);
        toMultiByte key(lpKeyName, nullptr);
        toMultiByte fallback(lpDefault, nullptr);
        toMultiByte file(lpFileName, nullptr);
        // Zero-filled and read with one byte to spare, so the narrow text is terminated for the -1
        // lengths below.
        std::vector<char> narrow(kValueBuffer, '\0');
        if (GetPrivateProfileStringA(app.outp, key.outp, fallback.outp, narrow.data(), kValueBuffer - 1, file.outp) ==
            0) {
            return 0;
        }
        // The first pass, with no output buffer, only checks that the text converts. Failure
        // returns (DWORD)-1, not 0.
        if (MultiByteToWideChar(CP_ACP, 0, narrow.data(), -1, nullptr, 0) == 0) return static_cast<DWORD>(-1);
        // Clamped so that a DWORD size above INT_MAX does not turn into a negative int.
        const int limit = static_cast<int>(std::min<DWORD>(nSize, 0x7FFFFFFF));
        return static_cast<DWORD>(MultiByteToWideChar(CP_ACP, 0, narrow.data(), -1, lpReturnedString, limit));
    } catch (...) {
        return 0;
    }
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
    toMultiByte app(lpAppName, nullptr);
    toMultiByte key(lpKeyName, nullptr);
    toMultiByte file(lpFileName, nullptr);
    return GetPrivateProfileIntA(app.outp, key.outp, nDefault, file.outp);
}
