// The path editing functions, written once for narrow and wide text. Shortening
// edits clear the characters they drop, so the old tail never lingers in the
// caller's buffer. Joins build in a temporary: the source may alias the destination.
#include "VEKInterface.h"

#include <algorithm>
#include <string>

namespace {

template <typename C>
using Traits = std::char_traits<C>;

template <typename C>
void store(C* dest, const std::basic_string<C>& text) {
    // Copies the terminator too, so dest needs room for size() + 1 characters.
    Traits<C>::copy(dest, text.c_str(), text.size() + 1);
}

// Joins `more` to `path` with exactly one '/' between them.
template <typename C>
void joinWithOneSeparator(std::basic_string<C>& path, const C* more) {
    // Only one separator on each side is looked at: a/ with /b gives a/b and a with b gives a/b,
    // but a// with /b keeps a//b; an empty path takes more unchanged.
    if (!path.empty()) {
        const bool endsWithSeparator = path.back() == C('/');
        const bool startsWithSeparator = more[0] == C('/');
        if (endsWithSeparator && startsWithSeparator) {
            path.pop_back();
        } else if (!endsWithSeparator && !startsWithSeparator) {
            path.push_back(C('/'));
        }
    }
    path += more;
}

// Index of the last c in [begin, end), or `end` when there is none.
template <typename C>
size_t lastOf(const C* text, size_t begin, size_t end, C c) {
    // Scans downward, so the first match is the last occurrence; i runs one past the index, so the
    // loop stops without wrapping when begin is 0.
    for (size_t i = end; i > begin; --i) {
        if (text[i - 1] == c) return i - 1;
    }
    return end;
}

// Index of the '.' that starts the last component's extension, or `length` when none.
template <typename C>
size_t extensionStart(const C* path, size_t length) {
    const size_t slash = lastOf(path, 0, length, C('/'));
    // Dots before the last '/' belong to directories: dir.x/file has no extension, a/b.tar.gz
    // yields the start of .gz, and .bashrc is wholly extension.
    const size_t componentStart = slash == length ? 0 : slash + 1;
    return lastOf(path, componentStart, length, C('.'));
}

template <typename C>
void cutAt(C* path, size_t at, size_t length) {
    // Zeroes every dropped character in [at, length); when at equals length, nothing is written.
    std::fill(path + at, path + length, C(0));
}

template <typename C>
BOOL appendPath(C* path, const C* more) {
    // An empty addition returns FALSE and leaves path alone; path must have room for the joined
    // text.
    if (!path || !more || !*more) return FALSE;
    try {
        std::basic_string<C> joined(path);
        joinWithOneSeparator(joined, more);
        store(path, joined);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

template <typename C>
C* combinePath(C* dest, const C* dir, const C* file) {
    if (!dest) return nullptr;
    const bool hasDir = dir && *dir;
    const bool hasFile = file && *file;
    // With neither part, dest is returned untouched; with only one, that part is copied alone,
    // without a separator.
    if (!hasDir && !hasFile) return dest;
    try {
        std::basic_string<C> joined(hasDir ? dir : file);
        if (hasDir && hasFile) joinWithOneSeparator(joined, file);
        // If building the string throws, dest is returned as it was, since store only runs after
        // the join succeeds.
        store(dest, joined);
    } catch (...) {
    }
    return dest;
}

template <typename C>
BOOL removeFileSpec(C* path) {
    if (!path || !*path) return FALSE;
    const size_t length = Traits<C>::length(path);
    const size_t slash = lastOf(path, 0, length, C('/'));
    // With no '/', the whole path is emptied, so file.txt becomes an empty string; a '/' at index
    // 0 cuts nothing, so /usr stays /usr, while /a/b becomes /a.
    if (slash == length) {
        cutAt(path, 0, length);
    } else if (slash > 0) {
        cutAt(path, slash, length);
    }
    return TRUE;
}

template <typename C>
C* findFileName(const C* path) {
    C* result = const_cast<C*>(path);
    if (!path || !*path) return result;
    const size_t length = Traits<C>::length(path);
    if (length == 1 && path[0] == C('/')) return result;
    const size_t slash = lastOf(path, 0, length, C('/'));
    if (slash == length) return result;
    // Returns a non-const pointer into the caller's text: a/b gives b, a/b/ falls through to give
    // b/, and b/ with no earlier '/' gives the whole path.
    if (slash + 1 < length) return result + slash + 1;
    // Trailing '/': the component before it, with the '/' kept.
    const size_t previous = lastOf(path, 0, slash, C('/'));
    return previous == slash ? result : result + previous + 1;
}

template <typename C>
BOOL addExtension(C* path, const C* ext) {
    if (!path || !ext) return FALSE;
    const size_t length = Traits<C>::length(path);
    // Appends ext even after an existing extension, so a.txt with .bak gives a.txt.bak; move lets
    // ext overlap path.
    Traits<C>::move(path + length, ext, Traits<C>::length(ext) + 1);
    return TRUE;
}

template <typename C>
void removeExtension(C* path) {
    if (!path || !*path) return;
    const size_t length = Traits<C>::length(path);
    // a.b/c.d becomes a.b/c; with no extension, extensionStart returns length and nothing is
    // cleared.
    cutAt(path, extensionStart(path, length), length);
}

template <typename C>
BOOL renameExtension(C* path, const C* ext) {
    if (!path || !ext) return FALSE;
    // An empty new extension leaves path unchanged and still succeeds.
    if (!*ext) return TRUE;
    try {
        // ext is copied before path is cleared, so text it shares with path survives; it is stored
        // as given, so f.txt with .md gives f.md.
        const std::basic_string<C> extension(ext);
        const size_t length = Traits<C>::length(path);
        const size_t at = extensionStart(path, length);
        cutAt(path, at, length);
        store(path + at, extension);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

BOOL PathAppendA(LPSTR pszPath, LPCSTR pszMore) { return appendPath(pszPath, pszMore); }
BOOL PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) { return appendPath(pszPath, pszMore); }
char* PathCombineA(char* lpszDest, const char* lpszDir, const char* lpszFile) {
    return combinePath(lpszDest, lpszDir, lpszFile);
}
wchar_t* PathCombineW(wchar_t* lpszDest, const wchar_t* lpszDir, const wchar_t* lpszFile) {
    return combinePath(lpszDest, lpszDir, lpszFile);
}
BOOL PathRemoveFileSpecA(LPSTR pszPath) { return removeFileSpec(pszPath); }
BOOL PathRemoveFileSpecW(LPWSTR pszPath) { return removeFileSpec(pszPath); }
LPSTR PathFindFileNameA(LPCSTR pszPath) { return findFileName(pszPath); }
LPWSTR PathFindFileNameW(LPCWSTR pszPath) { return findFileName(pszPath); }
BOOL PathAddExtensionA(LPSTR pszPath, LPCSTR pszExt) { return addExtension(pszPath, pszExt); }
BOOL PathAddExtensionW(LPWSTR pszPath, LPCWSTR pszExt) { return addExtension(pszPath, pszExt); }
void PathRemoveExtensionA(LPSTR pszPath) { removeExtension(pszPath); }
void PathRemoveExtensionW(LPWSTR pszPath) { removeExtension(pszPath); }
BOOL PathRenameExtensionA(LPSTR pszPath, LPCSTR pszExt) { return renameExtension(pszPath, pszExt); }
BOOL PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt) { return renameExtension(pszPath, pszExt); }
