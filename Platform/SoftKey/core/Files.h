// File helpers of the token store: whole-file reads, atomic 0600 replacement,
// advisory locks shared between processes, and directory listings.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace softkey {

// Whole file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& content);

// Writes a sibling temporary file (mode 0600), syncs it and renames it over `path`,
// so readers see the old or the new content, never a mix.
bool replaceFile(const std::string& path, const std::string& content);

// Files replaced together: each is written to a synced sibling temporary first and
// renamed into place, in staging order, only by commit(). Temporaries not committed
// are removed when the batch goes away, leaving every target as it was.
class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles();
    bool stage(const std::string& path, const std::string& content);
    bool commit();

private:
    std::vector<std::pair<std::string, std::string>> staged_;  // temporary, target
};

// Appends one line (mode 0600 when the file is created).
bool appendLine(const std::string& path, const std::string& line);

bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool makeDirectory(const std::string& path);  // 0700; true when it exists afterwards
bool removeFile(const std::string& path);

bool endsWith(const std::string& text, const std::string& suffix);

// Names of the sub-directories, sorted.
std::vector<std::string> listDirectories(const std::string& path);
// Names of the regular files ending in `suffix`, sorted.
std::vector<std::string> listFiles(const std::string& path, const std::string& suffix);

// Exclusive flock on `path` (created 0600) for the object's life; threads of one
// process exclude each other too, since each lock opens its own descriptor.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A string that wipes its characters when it goes away (PINs).
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret& other) : text_(other.text_) {}
    Secret& operator=(const Secret& other);
    ~Secret() { wipe(); }
    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }
    void wipe();

private:
    std::string text_;
};

}  // namespace softkey
