// Arbitrary paths through the editing functions: the narrow and wide forms must
// agree character for character, and nothing may run past the buffers.
#include "VEKInterface.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Inputs are capped at 200 bytes, so both paths together stay well inside this room and the
// buffers stay terminated.
constexpr size_t kRoom = 512;

void agree(const char* narrow, const wchar_t* wide) {
    const size_t n = std::strlen(narrow);
    if (n != std::wcslen(wide)) abort();
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(narrow[i]) != static_cast<wchar_t>(wide[i])) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 200) return 0;
    // Here split is in [0, size - 1]. For example, size 10 and data[0] = 4 put bytes 1 to 3 in
    // first and bytes 4 to 9 in second; with split 0, first is empty and second starts at the
    // selector byte.
    const size_t split = data[0] % size;
    std::string first(reinterpret_cast<const char*>(data) + 1, split > 0 ? split - 1 : 0);
    std::string second(reinterpret_cast<const char*>(data) + split, size - split);
    first = first.c_str();  // up to the first NUL, as the functions see it
    second = second.c_str();
    std::wstring wsecond;
    // Both wide strings zero-extend each byte, so equal results mean equal character codes in
    // agree().
    for (unsigned char c : second) wsecond.push_back(c);
    std::wstring wfirstBytes;
    for (unsigned char c : first) wfirstBytes.push_back(c);

    for (int op = 0; op < 6; ++op) {
        // Each operation starts again from freshly zeroed copies of first, so one edit does not
        // carry over into the next.
        char a[kRoom] = {};
        wchar_t w[kRoom] = {};
        std::memcpy(a, first.c_str(), first.size());
        std::wmemcpy(w, wfirstBytes.c_str(), wfirstBytes.size());
        switch (op) {
            case 0:
                PathAppendA(a, second.c_str());
                PathAppendW(w, wsecond.c_str());
                break;
            case 1:
                // The destination is also the first source here, so overlapping input and output
                // are exercised.
                PathCombineA(a, a, second.c_str());
                PathCombineW(w, w, wsecond.c_str());
                break;
            case 2:
                PathRemoveFileSpecA(a);
                PathRemoveFileSpecW(w);
                break;
            case 3:
                PathRemoveExtensionA(a);
                PathRemoveExtensionW(w);
                break;
            case 4:
                PathRenameExtensionA(a, second.c_str());
                PathRenameExtensionW(w, wsecond.c_str());
                break;
            case 5:
                // The file name must start at the same offset in both forms.
                if (PathFindFileNameA(a) - a != PathFindFileNameW(w) - w) abort();
                break;
        }
        agree(a, w);
    }
    return 0;
}
