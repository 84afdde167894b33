#include "Files.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace softkey {

namespace {

bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& content) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    char chunk[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

namespace {

// A synced sibling temporary holding `content` (mode 0600); empty on failure.
std::string writeTemporary(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp." + std::to_string(::getpid()) + "." +
                                  std::to_string(reinterpret_cast<uintptr_t>(&content));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    ::close(fd);
    if (written) return temporary;
    ::unlink(temporary.c_str());
    return std::string();
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& content) {
    StagedFiles file;
    return file.stage(path, content) && file.commit();
}

StagedFiles::~StagedFiles() {
    for (const auto& file : staged_) ::unlink(file.first.c_str());
}

bool StagedFiles::stage(const std::string& path, const std::string& content) {
    std::string temporary = writeTemporary(path, content);
    if (temporary.empty()) return false;
    staged_.emplace_back(std::move(temporary), path);
    return true;
}

bool StagedFiles::commit() {
    while (!staged_.empty()) {
        if (::rename(staged_.front().first.c_str(), staged_.front().second.c_str()) != 0) return false;
        staged_.erase(staged_.begin());
    }
    return true;
}

bool appendLine(const std::string& path, const std::string& line) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // One write per line keeps concurrent writers' lines whole.
    const bool ok = writeAll(fd, line + "\n");
    ::close(fd);
    return ok;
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
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    return errno == EEXIST && isDirectory(path);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

namespace {

std::vector<std::string> listEntries(const std::string& path, bool directories, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !endsWith(name, suffix)) continue;
        // The directory entry tells the type of most files; links and file systems
        // that leave it open need a stat.
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st;
            if (::stat((path + "/" + name).c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == (directories ? DT_DIR : DT_REG)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> listDirectories(const std::string& path) { return listEntries(path, true, ""); }

std::vector<std::string> listFiles(const std::string& path, const std::string& suffix) {
    return listEntries(path, false, suffix);
}

FileLock::FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

void Secret::wipe() {
    if (!text_.empty()) OPENSSL_cleanse(&text_[0], text_.size());
    text_.clear();
}

}  // namespace softkey
