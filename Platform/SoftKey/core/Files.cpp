/*
 * Implements the store's file helpers. Reads and replacements go to the POSIX kit with the store's
 * size limit and file mode, and stat-based checks answer existence, kind and group or other write
 * bits. Directory listings all pass through one filter that drops hidden names and sorts the rest.
 * readListing turns such a listing into '\0'-ended names so a FileVersion can keep and compare it,
 * and splitListing turns that text back into names.
 */
#include "Files.h"

#include "PosixKit/Handles.h"
#include "PosixKit/Listing.h"
#include "PosixKit/Replace.h"
#include "PosixKit/SharedOpen.h"
#include "PosixKit/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace softkey {

bool readWholeFile(const std::string& path, std::string& content) {
    return PosixKit::ReadRegularFile(path, content, kMaxFileSize);
}

bool replaceFile(const std::string& path, const std::string& content) {
    return PosixKit::ReplaceFile(path, content, kStoreFileMode);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
    // Owner-only mode, as for the store's files.
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // A failed mkdir still counts as success when the path already exists as a directory; EEXIST
    // over a regular file returns false.
    return errno == EEXIST && isDirectory(path);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file that is already gone counts as removed, so removing it twice succeeds.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

std::string writableByOthers(const std::string& dir, const std::string& what) {
    struct stat st;
    // A stat failure, or a mode with neither S_IWGRP nor S_IWOTH, gives the empty string: mode
    // 0755 passes, while 0775 has S_IWGRP and is refused.
    if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & (S_IWGRP | S_IWOTH))) return "";
    return what + " " + dir + " is writable by group or others; refused (chmod go-w " + dir + ")";
}

void removeTemporaries(const std::string& dir) {
    for (const std::string& name : PosixKit::ListDirectory(
             dir, PosixKit::EntryKind::kRegularFile, [](const std::string& n) { return PosixKit::IsTemporaryName(n); }))
        removeFile(dir + "/" + name);
}

namespace {

std::vector<std::string> listVisible(const std::string& path, PosixKit::EntryKind kind, const std::string& suffix,
                                     bool* lookedThrough = nullptr) {
    std::vector<std::string> names = PosixKit::ListDirectory(
        path, kind, [&](const std::string& name) { return name[0] != '.' && endsWith(name, suffix); }, lookedThrough);
    // Sorting makes the order independent of the directory's own order, so two reads of an
    // unchanged directory give equal names and equal listing text.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> listDirectories(const std::string& path) {
    return listVisible(path, PosixKit::EntryKind::kDirectory, "");
}

std::vector<std::string> listFiles(const std::string& path, const std::string& suffix) {
    return listVisible(path, PosixKit::EntryKind::kRegularFile, suffix);
}

bool readListing(const std::string& path, const struct stat& status, PosixKit::EntryKind kind, std::string& content,
                 bool& stampCovers) {
    if (!S_ISDIR(status.st_mode)) return false;
    bool lookedThrough = false;
    content.clear();
    // Each name is ended by '\0': entries a and b give "a\0b\0". When an entry's kind came from a
    // stat, stampCovers is cleared, so FileVersion reads the listing every time rather than
    // trusting the directory's stamp.
    for (const std::string& name : listVisible(path, kind, "", &lookedThrough)) content += name + '\0';
    stampCovers = !lookedThrough;
    return true;
}

std::vector<std::string> splitListing(const std::string& content) {
    std::vector<std::string> names;
    // Only text followed by a '\0' becomes a name: "a\0b\0" gives a and b, and empty content gives
    // no names.
    for (size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
        names.push_back(content.substr(start, end - start));
    return names;
}

}  // namespace softkey
